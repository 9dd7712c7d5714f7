; The Windows installer: Program Files, a Start-menu shortcut to the starter (which runs
; the panel in its own folder, where it loads its pictures) and one to its --demo, a
; finish page that can start it, and an uninstaller. Made by scripts/build-windows.sh:
; makensis -DVERSION=x.y -DFILE_VERSION=x.y.0.0 -DURL=<home page> -DSTAGE=<package files>
;          -DLISTS=<folder with install-files.nsh, uninstall-files.nsh> -DICON=<.ico>
;          -DWIZARD=<164x314 .bmp> -DOUTFILE=<setup.exe>
; A 64-bit installer for a 64-bit program (and Wine without its 32-bit half runs it).
Target amd64-unicode
!include x64.nsh
!include FileFunc.nsh
!include MUI2.nsh
SetCompressor /SOLID lzma
Name "Tolvenar"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tolvenar"
RequestExecutionLevel admin
BrandingText "Tolvenar ${VERSION}"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvenar"

; setup.exe's own version resource, as Explorer's Properties show it.
VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "Tolvenar"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Tolvenar ${VERSION} installer"
VIAddVersionKey /LANG=1033 "CompanyName" "The Tolvenar developers"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 The Tolvenar developers. MIT licence."
VIAddVersionKey /LANG=1033 "OriginalFilename" "tolvenar-${VERSION}-setup.exe"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\tolvenar-start.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run Tolvenar"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README (the board, its COM port, the keys)"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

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
  !include "${LISTS}\install-files.nsh"
  SetOutPath "$INSTDIR\licences"
  File "${STAGE}\licences\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut's working folder is the output path at the time it is made.
  SetOutPath "$INSTDIR"
  CreateDirectory "$SMPROGRAMS\Tolvenar"
  CreateShortcut "$SMPROGRAMS\Tolvenar\Tolvenar.lnk" "$INSTDIR\tolvenar-start.exe" "" \
    "$INSTDIR\tolvenar-start.exe" 0 SW_SHOWNORMAL "" "Front panel for the FM receiver board"
  ; The panel on the module's emulator it carries, for a user without a board.
  CreateShortcut "$SMPROGRAMS\Tolvenar\Tolvenar (try without a board).lnk" "$INSTDIR\tolvenar-start.exe" \
    "--demo" "$INSTDIR\tolvenar-start.exe" 0 SW_SHOWNORMAL "" "The panel on an emulated receiver board"

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Tolvenar"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\tolvenar.exe"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "The Tolvenar developers"
  WriteRegStr HKLM "${UNINST_KEY}" "URLInfoAbout" "${URL}"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ; In KB, as Apps & Features shows it: what is in the folder now, the uninstaller too.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Tolvenar\Tolvenar.lnk"
  Delete "$SMPROGRAMS\Tolvenar\Tolvenar (try without a board).lnk"
  RMDir "$SMPROGRAMS\Tolvenar"
  !include "${LISTS}\uninstall-files.nsh"
  RMDir /r "$INSTDIR\licences"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
