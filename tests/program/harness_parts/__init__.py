"""The program tests' harness, one module a job; tests import it through harness.py."""
