#!/bin/sh
# Draws the panel from assets/ the way the program does (background, sprite
# regions with the cyan key, white boxes, solid labels in seta.ttf at size 20)
# with sample readouts, so artwork edits can be judged without a radio.
# Usage: scripts/preview-assets.sh [OUT.png] [LIGHTS 0|1] [PRESSED BUTTON ROW]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-/tmp/tolvenar-preview.png}
lit=${2:-0}
pressed=${3:--1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/preview.c" <<'EOF'
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <stdio.h>
#include <stdlib.h>

static SDL_Surface *screen, *dots;
static TTF_Font *font;
static SDL_Color ink = {25, 25, 25, 0};

static SDL_Surface *load(const char *f) {
    SDL_Surface *l = IMG_Load(f);
    if (!l) { fprintf(stderr, "cannot load %s\n", f); exit(1); }
    SDL_Surface *o = SDL_DisplayFormat(l);
    SDL_FreeSurface(l);
    SDL_SetColorKey(o, SDL_SRCCOLORKEY, SDL_MapRGB(o->format, 0, 255, 255));
    return o;
}
static void blit(int x, int y, SDL_Surface *s, SDL_Rect *clip) {
    SDL_Rect d = {(Sint16)x, (Sint16)y, 0, 0};
    SDL_BlitSurface(s, clip, screen, &d);
}
static void text(int x, int y, const char *t) {
    SDL_Surface *s = TTF_RenderText_Solid(font, t, ink);
    if (!s) return;
    blit(x, y, s, NULL);
    SDL_FreeSurface(s);
}
static void button(int x, int y, const char *t, int down) {
    SDL_Rect c = {(Sint16)(down ? 89 : 0), 0, 89, 25};
    blit(x, y, dots, &c);
    int w = 0, h = 0;
    TTF_SizeText(font, t, &w, &h);
    int off = 45 - w / 2;
    text(x + (off < 0 ? 0 : off), y + 2, t);
}
static void light(int x, int y, const char *t, int on, int kind) {
    SDL_Rect c = {0, 25, 89, 25};
    if (on) { if (kind == 2) c.x = 89; else c.y = 75; }
    blit(x, y, dots, &c);
    text(x + 28, y + 2, t);
}
static void box(int x, int y, int w, int h, const char *t) {
    SDL_Rect r = {(Sint16)x, (Sint16)y, (Uint16)w, (Uint16)h};
    SDL_FillRect(screen, &r, SDL_MapRGB(screen->format, 255, 255, 255));
    text(x + 2, y + 2, t);
}
int main(int argc, char **argv) {
    int lit = atoi(argv[2]), pressed = atoi(argv[3]);
    SDL_Init(SDL_INIT_VIDEO);
    screen = SDL_SetVideoMode(450, 480, 32, SDL_SWSURFACE);
    TTF_Init();
    SDL_Surface *bg = load("modelo2.png");
    dots = load("modelo1.png");
    font = TTF_OpenFont("seta.ttf", 20);
    if (!font) { fprintf(stderr, "cannot open seta.ttf\n"); return 1; }
    blit(0, 0, bg, NULL);
    static const struct { const char *t; int x, y; } b[] = {
        {"EXIT", 24, 346}, {">", 120, 208}, {"<", 24, 208}, {"|<", 24, 240},
        {">|", 120, 240}, {"MUTE", 24, 280}, {"M1", 232, 96}, {"M2", 232, 152},
        {"M3", 232, 208}, {"M4", 232, 264}, {"M5", 232, 320}, {"M6", 324, 96},
        {"M7", 324, 152}, {"M8", 324, 208}, {"M9", 324, 264}, {"M10", 324, 320},
        {"MEMORY", 120, 280}};
    for (int i = 0; i < 17; i++) button(b[i].x, b[i].y, b[i].t, i == pressed);
    light(32, 176, "Stereo", lit, 3);
    light(120, 305, "", lit, 3);
    light(24, 305, "", lit, 2);
    static const char *v[] = {"103.50", "96.20", "88.00", "94.70", "101.90",
                              "99.80", "89.60", "95.00", "96.00", "97.00"};
    for (int i = 0; i < 5; i++) {
        box(236, 122 + 56 * i, 80, 25, v[i]);
        box(328, 122 + 56 * i, 80, 25, v[i + 5]);
    }
    box(56, 96, 80, 25, "103.50");
    box(114, 135, 32, 25, "99");
    text(40, 70, "FRECUENCY");
    text(40, 137, "Signal");
    return SDL_SaveBMP(screen, argv[1]) == 0 ? 0 : 1;
}
EOF

# shellcheck disable=SC2046
cc -o "$tmp/preview" "$tmp/preview.c" $(pkg-config --cflags --libs sdl SDL_image SDL_ttf)
(cd "$root/assets" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$tmp/preview" "$tmp/out.bmp" "$lit" "$pressed")
/usr/bin/convert "$tmp/out.bmp" "$out"
echo "wrote $out"
