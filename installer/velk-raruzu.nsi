; Installer of VELK Raruzu for Windows, made by scripts/build-windows.sh with NSIS.
; Per user, without administrator rights: the program goes to %LOCALAPPDATA%\Programs\VELK Raruzu,
; with Start-menu and desktop shortcuts. The uninstaller removes the program and its shortcuts
; and never the store's data (%APPDATA%\<identifier>: velk.sqlite, copias).
;
; Defines given by the build: APP_ID (application identifier), BUILD_DIR, OUTFILE.
;
; A PC without Microsoft Edge WebView2 Runtime is offered Microsoft's Evergreen bootstrapper:
; velk-webview2-setup.exe (carried here, never installed) downloads it, has Windows check that
; Microsoft signed it, and only then runs it for this user. Its log is instalacion-webview2.log
; in the program's folder. Exit status: 0 done, 3 VELK is open (nothing installed), and with VELK
; installed but the runtime not: 4 the download failed, 5 the download was not signed by
; Microsoft (never run), 6 Microsoft's bootstrapper did not install it.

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
; Microsoft's documented link to the Evergreen bootstrapper. Only the tests build an installer
; with another (a server of their own on this machine); nothing at install time changes it, and
; whatever it gives runs only once Windows says Microsoft signed it.
!ifndef WEBVIEW2_URL
  !define WEBVIEW2_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!endif
!define SETUP_HELPER "velk-webview2-setup.exe"
!define SETUP_LOG "instalacion-webview2.log"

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

; $0: the installed runtime's version, or "" when there is none.
!macro READ_RUNTIME_VERSION
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 +2
  ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 +2
  ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "0.0.0.0" 0 +2
  StrCpy $0 ""
!macroend

Function .onInit
  SetShellVarContext current
  !insertmacro WAIT_UNTIL_CLOSED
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

; The program shows its screens with Microsoft Edge WebView2 Runtime (part of Windows 11 and of
; most Windows 10). Without it VELK cannot open its window: offer to bring it from Microsoft. A
; silent install brings it too, and says in its exit status how that went.
Section "-WebView2"
  !insertmacro READ_RUNTIME_VERSION
  StrCmp $0 "" 0 present
  MessageBox MB_YESNO|MB_ICONQUESTION "${PRODUCT} necesita «Microsoft Edge WebView2 Runtime», que no está instalado en este equipo.$\r$\n$\r$\n¿Descargarlo ahora de Microsoft e instalarlo? Es gratis, y antes de abrirlo se comprueba que venga firmado por Microsoft.$\r$\n$\r$\nSi elige «No», ${PRODUCT} se instala igual: mientras falte, ábralo y elija «Abrir VELK en el navegador»." /SD IDYES IDYES bring
    DetailPrint "Sin Microsoft Edge WebView2 Runtime: ${PRODUCT} se abrirá en el navegador hasta que se instale."
    Goto present
  bring:
    DetailPrint "Descargando Microsoft Edge WebView2 Runtime de Microsoft…"
    InitPluginsDir
    File "/oname=$PLUGINSDIR\${SETUP_HELPER}" "${BUILD_DIR}\${SETUP_HELPER}"
    StrCpy $2 ""
    IfSilent 0 +2
    StrCpy $2 "--silencioso "
    StrCpy $1 4
    ClearErrors
    ExecWait '"$PLUGINSDIR\${SETUP_HELPER}" $2--registro "$INSTDIR\${SETUP_LOG}" "${WEBVIEW2_URL}"' $1
    IfErrors 0 +2
    StrCpy $1 4
    StrCmp $1 "0" 0 failed
    DetailPrint "Microsoft Edge WebView2 Runtime instalado."
    Goto present
  failed:
    ; The helper has said why (in its message and its log); VELK is installed all the same.
    DetailPrint "Microsoft Edge WebView2 Runtime no se instaló (estado $1; detalles en ${SETUP_LOG})."
    SetErrorLevel $1
  present:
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
  Delete "$INSTDIR\${SETUP_LOG}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DetailPrint "Sus datos (ventas, productos y copias) se conservan en $APPDATA\${APP_ID}."
SectionEnd
