; Installer of VELK Raruzu for Windows, made by scripts/build-windows.sh with NSIS.
; Per user, without administrator rights: the program goes to %LOCALAPPDATA%\Programs\VELK Raruzu,
; with Start-menu and desktop shortcuts. The uninstaller removes the program and its shortcuts
; and never the store's data (%APPDATA%\<identifier>: velk.sqlite, copias).
;
; Defines given by the build: APP_ID (application identifier), BUILD_DIR, OUTFILE.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "VELK Raruzu"
!define VERSION "1.0.0"
!define EXE "velk-raruzu.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The WebView2 runtime registers its version ("pv") under this client id, machine-wide or per user.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${BUILD_DIR}\velk.ico"
UninstallIcon "${BUILD_DIR}\velk.ico"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "Instalador de ${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PRODUCT}"

!include "MUI2.nsh"
!define MUI_ICON "${BUILD_DIR}\velk.ico"
!define MUI_UNICON "${BUILD_DIR}\velk.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir ${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

; VELK holds its data folder's lock file open without sharing while it runs (window or serve
; mode), so the lock cannot be opened then: replacing or removing the program meanwhile would
; fail half way ("Error opening file for writing"). Ask the owner to close it first; a silent run
; gives up with status 3 instead.
!macro WAIT_UNTIL_CLOSED
  again:
    IfFileExists "$APPDATA\${APP_ID}\velk.lock" 0 closed
    ClearErrors
    FileOpen $1 "$APPDATA\${APP_ID}\velk.lock" r
    IfErrors running
    FileClose $1
    Goto closed
  running:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} está abierto. Ciérrelo (guarda lo pendiente al cerrarse) y pulse «Reintentar»." /SD IDCANCEL IDRETRY again
    SetErrorLevel 3
    Quit
  closed:
!macroend

Function .onInit
  SetShellVarContext current
  !insertmacro WAIT_UNTIL_CLOSED
  ; The program shows its web pages with Microsoft Edge WebView2 Runtime (part of Windows 11
  ; and of most Windows 10). Without it VELK cannot open its window: say so, and offer the page.
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 +2
  ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 +2
  ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" missing
  StrCmp $0 "0.0.0.0" missing done
  missing:
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "${PRODUCT} necesita «Microsoft Edge WebView2 Runtime», que no está instalado en este equipo.$\r$\n$\r$\n¿Abrir ahora la página de Microsoft para descargarlo (gratis)? La instalación de ${PRODUCT} sigue igual; ábralo cuando el componente esté instalado." /SD IDNO IDNO done
    ExecShell "open" "${WEBVIEW2_PAGE}"
  done:
FunctionEnd

Section "${PRODUCT}"
  SetOutPath "$INSTDIR"
  File "${BUILD_DIR}\${EXE}"
  File "${BUILD_DIR}\WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetShellVarContext current
  !insertmacro WAIT_UNTIL_CLOSED
FunctionEnd

Section "Uninstall"
  ; Only what the installer put here: the store's data in %APPDATA% stays where it is.
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DetailPrint "Sus datos (ventas, productos y copias) se conservan en $APPDATA\${APP_ID}."
SectionEnd
