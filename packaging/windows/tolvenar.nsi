; The Windows installer: Program Files, a Start-menu shortcut that starts the program in
; its own folder (it loads its pictures from there), and an uninstaller.
; makensis -DVERSION=x.y -DSTAGE=<folder with the package files> -DOUTFILE=<setup.exe>
; A 64-bit installer for a 64-bit program (and Wine without its 32-bit half runs it).
Target amd64-unicode
!include x64.nsh
SetCompressor /SOLID lzma
Name "Tolvenar"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tolvenar"
RequestExecutionLevel admin
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvenar"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Tolvenar"
  SetOutPath "$INSTDIR"
  File "${STAGE}\tolvenar.exe"
  File "${STAGE}\SDL.dll"
  File "${STAGE}\modelo1.png"
  File "${STAGE}\modelo2.png"
  File "${STAGE}\seta.ttf"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  SetOutPath "$INSTDIR\licences"
  File "${STAGE}\licences\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut's working folder is the output path at the time it is made.
  SetOutPath "$INSTDIR"
  CreateDirectory "$SMPROGRAMS\Tolvenar"
  CreateShortcut "$SMPROGRAMS\Tolvenar\Tolvenar.lnk" "$INSTDIR\tolvenar.exe"

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Tolvenar"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\tolvenar.exe"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "The Tolvenar developers"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Tolvenar\Tolvenar.lnk"
  RMDir "$SMPROGRAMS\Tolvenar"
  Delete "$INSTDIR\tolvenar.exe"
  Delete "$INSTDIR\SDL.dll"
  Delete "$INSTDIR\modelo1.png"
  Delete "$INSTDIR\modelo2.png"
  Delete "$INSTDIR\seta.ttf"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  RMDir /r "$INSTDIR\licences"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
