; The KRT660 installer for 64-bit Windows, built by scripts/windows-package:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0 -DVERSION_QUAD=1.0.0.0
;            -DDIST=<dist folder> -DFILES_NSH=<file list> -DLICENSE_FILE=<licence page>
;            -DOUTFILE=<setup.exe> krt660.nsi
; FILES_NSH defines the macros KrtInstallFiles and KrtDeleteFiles, one File
; line (from DIST) or Delete line per file of the dist folder: the
; uninstaller removes what the installer put there and nothing else.
; LICENSE_FILE is the licence page's text (UTF-8 with a byte order mark).
;
; Two scopes, as Windows' own installers have them:
;   all users     "Program Files\KRT660", HKLM, the common Start menu, the
;                 system PATH; needs administrator rights
;   current user  "%LOCALAPPDATA%\Programs\KRT660", HKCU, the user's Start
;                 menu, the user's PATH; needs no rights
; An administrator installs for all users and anyone else for themselves,
; unless the command line says otherwise. The installer asks for the rights
; the account has (an administrator is asked to confirm, anyone else is not).
;
; An earlier installation, in either scope and any folder, is uninstalled in
; place first by its own uninstaller: an upgrade leaves no file of the older
; version, and installing into another folder leaves nothing behind. The
; settings and records are the users' (in %LOCALAPPDATA%, or a portable
; data folder) and stay.
;
; While a program of ours runs (the named mutex KRT660-running, see
; src/core/runningmark.h) neither the installer nor the uninstaller goes on.
; Every step they report as done is checked; one that fails stops them with
; a message and a failing exit code.
;
; Command line:
;   /S             silent
;   /ALLUSERS      for all users (administrator rights, else exit code 740)
;   /CURRENTUSER   for the current user only
;   /PATH          put the installation folder on the PATH of the scope
;   /NOPATH        leave it off (a reinstall otherwise keeps the earlier choice)
;   /D=C:\folder   the installation folder; last, unquoted, as NSIS wants it
; The uninstaller takes /S, and _?=<installation folder> to run in place and
; wait (it otherwise copies itself to the temporary folder and returns at once).
;
; Exit codes: 0 done, 1 cancelled by the user, 2 stopped on a failed step,
; 5 a program of ours is running, 740 all users asked for without the rights.

Unicode true
; The programs are 64-bit, and so is the installer: 32-bit Windows refuses to
; start it with a message of its own.
Target amd64-unicode
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include x64.nsh

!macro KrtRequire NAME
  !ifndef ${NAME}
    !error "${NAME} is not defined: scripts/windows-package defines it"
  !endif
!macroend
!insertmacro KrtRequire VERSION
!insertmacro KrtRequire DIST
!insertmacro KrtRequire FILES_NSH
!insertmacro KrtRequire LICENSE_FILE
!insertmacro KrtRequire OUTFILE
!ifndef VERSION_QUAD
  !define VERSION_QUAD 0.0.0.0
!endif

!define PRODUCT "KRT660 调试软件"
!define PUBLISHER "KRT660 console maintainers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KRT660"
!define SYSTEM_ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define USER_ENVIRONMENT_KEY "Environment"
; The name src/core/runningmark.h gives the mutex, in the session's and the
; global namespace.
!define RUNNING_MUTEX "KRT660-running"
!define MENU_FOLDER "$SMPROGRAMS\KRT660"
!define CONSOLE_LINK "${MENU_FOLDER}\KRT660 调试软件.lnk"
!define GUIDE_LINK "${MENU_FOLDER}\KRT660 使用说明.lnk"
!define PROMPT_LINK "${MENU_FOLDER}\KRT660 命令提示符.lnk"
!define UNINSTALL_LINK "${MENU_FOLDER}\卸载 KRT660 调试软件.lnk"
!define GUIDE_FILE "doc\index.html"
!define EXIT_FAILED_STEP 2
!define EXIT_PROGRAM_RUNNING 5
!define EXIT_ELEVATION_REQUIRED 740
; The longest PATH this installer can read whole: NSIS strings hold
; NSIS_MAX_STRLEN characters with the terminating zero, and a value that
; fills the buffer may have been cut.
!define /math PATH_MAX_CHARS ${NSIS_MAX_STRLEN} - 2

!include "${FILES_NSH}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; No InstallDir: an empty $INSTDIR in .onInit means no /D= was given.
RequestExecutionLevel highest
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"
; A file that cannot be written stops the installation; it is never skipped.
AllowSkipFiles off

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}; licenses\README.txt says which terms apply to which program"

; "all" or "user": the scope this installer or uninstaller works in.
Var Scope
; 1 when the account has administrator rights.
Var IsAdmin

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(StartConsole)"
!define MUI_FINISHPAGE_RUN_FUNCTION KrtStartConsole
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one for systems that speak neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString SecProgramsName ${LANG_ENGLISH} "Programs"
LangString SecProgramsName ${LANG_SIMPCHINESE} "程序"
LangString SecProgramsText ${LANG_ENGLISH} "The console, the krt660 command-line tool, the Qt libraries, the guide and the licences."
LangString SecProgramsText ${LANG_SIMPCHINESE} "调试软件、krt660 命令行工具、Qt 库、使用说明及许可证。"
LangString SecPathName ${LANG_ENGLISH} "Add krt660.exe to PATH"
LangString SecPathName ${LANG_SIMPCHINESE} "将 krt660.exe 加入 PATH"
LangString SecPathText ${LANG_ENGLISH} "Adds the installation folder to the PATH, so that krt660 runs in any command prompt."
LangString SecPathText ${LANG_SIMPCHINESE} "将安装目录加入 PATH，在任何命令提示符中都可运行 krt660。"
LangString StartConsole ${LANG_ENGLISH} "Start the console"
LangString StartConsole ${LANG_SIMPCHINESE} "启动调试软件"
LangString Needs64Bit ${LANG_ENGLISH} "${PRODUCT} needs 64-bit Windows."
LangString Needs64Bit ${LANG_SIMPCHINESE} "${PRODUCT} 需要 64 位 Windows。"
LangString NeedsAdmin ${LANG_ENGLISH} "Installing ${PRODUCT} for all users needs administrator rights. Without them, install it for yourself (/CURRENTUSER)."
LangString NeedsAdmin ${LANG_SIMPCHINESE} "为所有用户安装 ${PRODUCT} 需要管理员权限。没有管理员权限时，请只为自己安装（/CURRENTUSER）。"
LangString EarlierNeedsAdmin ${LANG_ENGLISH} "${PRODUCT} is installed for all users in $R1. Only an administrator can uninstall it; ask one to, then install again."
LangString EarlierNeedsAdmin ${LANG_SIMPCHINESE} "${PRODUCT} 已为所有用户安装在 $R1。只有管理员才能卸载它；请管理员卸载后再安装。"
LangString UninstallNeedsAdmin ${LANG_ENGLISH} "${PRODUCT} is installed for all users: uninstalling it needs administrator rights."
LangString UninstallNeedsAdmin ${LANG_SIMPCHINESE} "${PRODUCT} 为所有用户安装：卸载需要管理员权限。"
LangString ProgramRunning ${LANG_ENGLISH} "The KRT660 console or krt660 is running. Close it, then choose Retry."
LangString ProgramRunning ${LANG_SIMPCHINESE} "KRT660 调试软件或 krt660 正在运行。请关闭后选择“重试”。"
LangString EarlierFailed ${LANG_ENGLISH} "The earlier installation in $R1 could not be uninstalled (exit code $R3). Nothing was installed."
LangString EarlierFailed ${LANG_SIMPCHINESE} "无法卸载 $R1 中的早先安装（退出码 $R3）。未安装任何内容。"
LangString EarlierRemoved ${LANG_ENGLISH} "Earlier installation uninstalled: $R1"
LangString EarlierRemoved ${LANG_SIMPCHINESE} "已卸载早先安装：$R1"
LangString EarlierGone ${LANG_ENGLISH} "The earlier installation in $R1 has no uninstaller any more; its entry was removed."
LangString EarlierGone ${LANG_SIMPCHINESE} "$R1 中的早先安装已无卸载程序；已删除其条目。"
LangString StepFailed ${LANG_ENGLISH} "Installation failed: $R8. The installation is incomplete; run the installer again."
LangString StepFailed ${LANG_SIMPCHINESE} "安装失败：$R8。安装不完整，请重新运行安装程序。"
LangString UnStepFailed ${LANG_ENGLISH} "Uninstallation failed: $R8."
LangString UnStepFailed ${LANG_SIMPCHINESE} "卸载失败：$R8。"
LangString PathUnreadable ${LANG_ENGLISH} "The PATH is longer than ${PATH_MAX_CHARS} characters or cannot be read; it was left as it is. Please add $INSTDIR to it yourself."
LangString PathUnreadable ${LANG_SIMPCHINESE} "PATH 超过 ${PATH_MAX_CHARS} 个字符或无法读取，未作修改。请自行将 $INSTDIR 加入 PATH。"
LangString PathTooLong ${LANG_ENGLISH} "With $INSTDIR the PATH would be longer than ${PATH_MAX_CHARS} characters; it was left as it is. Please add the folder yourself."
LangString PathTooLong ${LANG_SIMPCHINESE} "加入 $INSTDIR 后 PATH 将超过 ${PATH_MAX_CHARS} 个字符，未作修改。请自行加入该目录。"
LangString PathPresent ${LANG_ENGLISH} "$INSTDIR is on the PATH already."
LangString PathPresent ${LANG_SIMPCHINESE} "$INSTDIR 已在 PATH 中。"
LangString PathNotRemoved ${LANG_ENGLISH} "The PATH is longer than ${PATH_MAX_CHARS} characters or cannot be read; it was left as it is. Please remove $R2 from it yourself."
LangString PathNotRemoved ${LANG_SIMPCHINESE} "PATH 超过 ${PATH_MAX_CHARS} 个字符或无法读取，未作修改。请自行从中删除 $R2。"
LangString FolderKept ${LANG_ENGLISH} "$INSTDIR holds files that were not installed; it was kept."
LangString FolderKept ${LANG_SIMPCHINESE} "$INSTDIR 中有非安装的文件，已保留该目录。"

; The steps' names in StepFailed.
LangString StepFiles ${LANG_ENGLISH} "the program files could not be written to $INSTDIR"
LangString StepFiles ${LANG_SIMPCHINESE} "无法将程序文件写入 $INSTDIR"
LangString StepUninstaller ${LANG_ENGLISH} "the uninstaller could not be written"
LangString StepUninstaller ${LANG_SIMPCHINESE} "无法写入卸载程序"
LangString StepShortcuts ${LANG_ENGLISH} "the Start menu shortcuts could not be created in ${MENU_FOLDER}"
LangString StepShortcuts ${LANG_SIMPCHINESE} "无法在 ${MENU_FOLDER} 中创建开始菜单快捷方式"
LangString StepRegistry ${LANG_ENGLISH} "the uninstall entry could not be written to the registry"
LangString StepRegistry ${LANG_SIMPCHINESE} "无法将卸载信息写入注册表"
LangString StepPath ${LANG_ENGLISH} "the PATH could not be written"
LangString StepPath ${LANG_SIMPCHINESE} "无法写入 PATH"

; Stops the installer (or uninstaller, UN "un.") after a failed step, named
; by the language string STEP.
!macro KrtFailIfErrors UN STEP
  ${If} ${Errors}
    StrCpy $R8 "$(${STEP})"
    !if "${UN}" == ""
      MessageBox MB_ICONSTOP|MB_OK "$(StepFailed)" /SD IDOK
    !else
      MessageBox MB_ICONSTOP|MB_OK "$(UnStepFailed)" /SD IDOK
    !endif
    DetailPrint "$R8"
    SetErrorLevel ${EXIT_FAILED_STEP}
    Abort "$R8"
  ${EndIf}
!macroend

!macro KrtShared UN
; $0: 1 when the mutex named $1 exists. One that is not ours to open
; (another user's program made it) counts too.
Function ${UN}KrtMutexExists
  Push $2
  Push $3
  StrCpy $0 0
  ; SYNCHRONIZE, no inheritance.
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w r1) p .r2 ?e'
  Pop $3
  ${If} $2 P<> 0
    System::Call 'kernel32::CloseHandle(p r2)'
    StrCpy $0 1
  ${ElseIf} $3 = 5 ; ERROR_ACCESS_DENIED
    StrCpy $0 1
  ${EndIf}
  Pop $3
  Pop $2
FunctionEnd

; Waits until no program of ours runs, asking the user to close them; a
; silent run, or a user who cancels, ends with EXIT_PROGRAM_RUNNING.
Function ${UN}KrtRefuseWhileRunning
  Push $0
  Push $1
  ${Do}
    StrCpy $1 "Local\${RUNNING_MUTEX}"
    Call ${UN}KrtMutexExists
    ${If} $0 = 0
      StrCpy $1 "Global\${RUNNING_MUTEX}"
      Call ${UN}KrtMutexExists
    ${EndIf}
    ${If} $0 = 0
      Pop $1
      Pop $0
      Return
    ${EndIf}
    MessageBox MB_ICONEXCLAMATION|MB_RETRYCANCEL "$(ProgramRunning)" /SD IDCANCEL IDRETRY retry
    SetErrorLevel ${EXIT_PROGRAM_RUNNING}
    Quit
    retry:
  ${Loop}
FunctionEnd

; $IsAdmin from the account's rights.
Function ${UN}KrtReadRights
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    StrCpy $IsAdmin 1
  ${Else}
    StrCpy $IsAdmin 0
  ${EndIf}
FunctionEnd

; Sets the shell folders ($SMPROGRAMS) and SHCTX (the registry root of the
; uninstall key) to the scope $Scope.
Function ${UN}KrtEnterScope
  ${If} $Scope == "all"
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

; The PATH of the scope, edited as its text: every function here reads it
; again, changes nothing unless it was read whole, and writes it back as
; REG_EXPAND_SZ, the type Windows keeps it as (its %SystemRoot% entries stay
; unexpanded). Entries compare without regard to case, as Windows does, and
; with or without a trailing backslash or quotes.
;
; $R0: the PATH. $R9: "read", or "unreadable" when it cannot be read
; whole (ReadRegStr gives nothing for a value longer than its buffer). A
; user who has no PATH of their own has an empty one.
Function ${UN}KrtReadPath
  StrCpy $R9 "unreadable"
  ClearErrors
  ${If} $Scope == "all"
    ReadRegStr $R0 HKLM "${SYSTEM_ENVIRONMENT_KEY}" "Path"
  ${Else}
    ReadRegStr $R0 HKCU "${USER_ENVIRONMENT_KEY}" "Path"
  ${EndIf}
  ${If} ${Errors}
    StrCpy $R0 ""
    ${If} $Scope == "user"
      Call ${UN}KrtUserPathExists
      ${If} $R1 = 0
        StrCpy $R9 "read"
      ${EndIf}
    ${EndIf}
    Return
  ${EndIf}
  StrLen $R1 $R0
  ${If} $R1 <= ${PATH_MAX_CHARS}
    StrCpy $R9 "read"
  ${EndIf}
FunctionEnd

; $R1: 1 when the user's environment has a Path value (of any length).
Function ${UN}KrtUserPathExists
  StrCpy $R1 0
  StrCpy $R6 0
  ${Do}
    ClearErrors
    EnumRegValue $R7 HKCU "${USER_ENVIRONMENT_KEY}" $R6
    ${If} ${Errors}
    ${OrIf} $R7 == ""
      ${Break}
    ${EndIf}
    ${If} $R7 == "Path"
      StrCpy $R1 1
      ${Break}
    ${EndIf}
    IntOp $R6 $R6 + 1
  ${Loop}
FunctionEnd

; $R3: the PATH in $R0 without the entries naming the folder $R2, every
; other entry (empty ones too) kept as it was; $R4: how many were left out.
Function ${UN}KrtPathWithout
  StrCpy $R3 ""
  StrCpy $R4 0
  StrCpy $R5 ""  ; the entry being read
  StrCpy $R6 0   ; the position in $R0
  StrCpy $R8 0   ; 1 once $R3 holds an entry
  ${Do}
    StrCpy $R7 $R0 1 $R6
    ${If} $R7 == ";"
    ${OrIf} $R7 == ""
      ${If} $R5 == $R2
      ${OrIf} $R5 == "$R2\"
      ${OrIf} $R5 == `"$R2"`
      ${OrIf} $R5 == `"$R2\"`
        IntOp $R4 $R4 + 1
      ${ElseIf} $R8 == 1
        StrCpy $R3 "$R3;$R5"
      ${Else}
        StrCpy $R3 $R5
        StrCpy $R8 1
      ${EndIf}
      StrCpy $R5 ""
    ${Else}
      StrCpy $R5 "$R5$R7"
    ${EndIf}
    IntOp $R6 $R6 + 1
  ${LoopUntil} $R7 == ""
FunctionEnd

; Writes $R3 as the PATH; the error flag tells whether it failed.
Function ${UN}KrtWritePath
  ClearErrors
  ${If} $Scope == "all"
    WriteRegExpandStr HKLM "${SYSTEM_ENVIRONMENT_KEY}" "Path" $R3
  ${ElseIf} $R3 == ""
    DeleteRegValue HKCU "${USER_ENVIRONMENT_KEY}" "Path"
  ${Else}
    WriteRegExpandStr HKCU "${USER_ENVIRONMENT_KEY}" "Path" $R3
  ${EndIf}
  ${IfNot} ${Errors}
    ; Explorer and the programs it starts take the new PATH from here on.
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ClearErrors
  ${EndIf}
FunctionEnd

!macroend
!insertmacro KrtShared ""
!insertmacro KrtShared "un."

; Puts $INSTDIR at the end of the PATH unless it is there already.
; $R9: "added", "present", "unreadable" or "too-long".
Function KrtPathAdd
  Call KrtReadPath
  ${If} $R9 == "unreadable"
    Return
  ${EndIf}
  StrCpy $R2 $INSTDIR
  Call KrtPathWithout
  ${If} $R4 > 0
    StrCpy $R9 "present"
    Return
  ${EndIf}
  StrLen $R1 $R0
  StrLen $R5 $INSTDIR
  IntOp $R1 $R1 + $R5
  IntOp $R1 $R1 + 1
  ${If} $R1 > ${PATH_MAX_CHARS}
    StrCpy $R9 "too-long"
    Return
  ${EndIf}
  StrCpy $R5 $R0 1 -1
  ${If} $R0 == ""
    StrCpy $R3 $INSTDIR
  ${ElseIf} $R5 == ";"
    StrCpy $R3 "$R0$INSTDIR"
  ${Else}
    StrCpy $R3 "$R0;$INSTDIR"
  ${EndIf}
  Call KrtWritePath
  !insertmacro KrtFailIfErrors "" StepPath
  DetailPrint "PATH: $INSTDIR +"
  StrCpy $R9 "added"
FunctionEnd

; The earlier installation in the registry root $R0 ("HKLM" or "HKCU"):
; $R1 its folder, $R2 its uninstaller; both empty when there is none.
Function KrtFindEarlier
  ${If} $R0 == "HKLM"
    ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $R2 HKLM "${UNINSTALL_KEY}" "UninstallString"
  ${Else}
    ReadRegStr $R1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $R2 HKCU "${UNINSTALL_KEY}" "UninstallString"
  ${EndIf}
  ; "C:\folder\uninstall.exe", quoted or not.
  StrCpy $R4 $R2 1
  ${If} $R4 == `"`
    StrCpy $R2 $R2 "" 1
    StrLen $R4 $R2
    IntOp $R4 $R4 - 1
    StrCpy $R2 $R2 $R4
  ${EndIf}
  ${If} $R1 == ""
  ${AndIf} $R2 != ""
    ${GetParent} $R2 $R1
  ${EndIf}
FunctionEnd

; Uninstalls the earlier installation of root $R0 in place, silently, with
; its own uninstaller, then removes that uninstaller and its folder if
; empty. One without an uninstaller leaves only its entry, which goes.
Function KrtRemoveEarlier
  Call KrtFindEarlier
  ${If} $R1 == ""
  ${AndIf} $R2 == ""
    Return
  ${EndIf}
  ${If} ${FileExists} $R2
    ClearErrors
    ExecWait '"$R2" /S _?=$R1' $R3
    ${If} ${Errors}
    ${OrIf} $R3 != 0
      MessageBox MB_ICONSTOP|MB_OK "$(EarlierFailed)" /SD IDOK
      DetailPrint "$(EarlierFailed)"
      SetErrorLevel ${EXIT_FAILED_STEP}
      Abort
    ${EndIf}
    Delete $R2
    RMDir $R1
    DetailPrint "$(EarlierRemoved)"
  ${Else}
    DetailPrint "$(EarlierGone)"
  ${EndIf}
  ; An uninstaller of an older version may leave its entry behind.
  ${If} $R0 == "HKLM"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${Else}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
FunctionEnd

; Starts the console from the finish page. An installer for all users runs
; with administrator rights, which the console should not inherit: Explorer
; starts it, with the user's own rights.
Function KrtStartConsole
  ${If} $Scope == "all"
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\krt660-console.exe"'
  ${Else}
    Exec '"$INSTDIR\krt660-console.exe"'
  ${EndIf}
FunctionEnd

Section "$(SecProgramsName)" SecPrograms
  SectionIn RO
  ; The user may have started a program while the pages were shown.
  Call KrtRefuseWhileRunning
  ; Earlier installations of both scopes: with the PATH entry they added,
  ; which their uninstallers take off.
  StrCpy $R0 "HKCU"
  Call KrtRemoveEarlier
  ${If} $IsAdmin = 1
    StrCpy $R0 "HKLM"
    Call KrtRemoveEarlier
  ${EndIf}

  ClearErrors
  !insertmacro KrtInstallFiles
  !insertmacro KrtFailIfErrors "" StepFiles
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro KrtFailIfErrors "" StepUninstaller

  ; The uninstall entry, in the root of the scope (SHCTX).
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\krt660-console.exe,0"
  ; The guide in the box; the project names no web address of its own.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\${GUIDE_FILE}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KB, of the files as installed.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
  !insertmacro KrtFailIfErrors "" StepRegistry

  ; The console and the guide start in the installation folder, the command
  ; prompt in the user's own folder (where files can be written), with the
  ; installation folder first on that window's PATH.
  CreateDirectory "${MENU_FOLDER}"
  SetOutPath "$INSTDIR"
  CreateShortcut "${CONSOLE_LINK}" "$INSTDIR\krt660-console.exe"
  CreateShortcut "${GUIDE_LINK}" "$INSTDIR\${GUIDE_FILE}"
  CreateShortcut "${UNINSTALL_LINK}" "$INSTDIR\uninstall.exe"
  SetOutPath "$PROFILE"
  CreateShortcut "${PROMPT_LINK}" "$SYSDIR\cmd.exe" '/k set "PATH=$INSTDIR;%PATH%"' \
    "$SYSDIR\cmd.exe" 0
  !insertmacro KrtFailIfErrors "" StepShortcuts
  SetOutPath "$INSTDIR"
SectionEnd

Section /o "$(SecPathName)" SecPath
  Call KrtPathAdd
  ${If} $R9 == "added"
    ; Only an entry the installer added is the uninstaller's to remove.
    ClearErrors
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "PathEntry" "$INSTDIR"
    !insertmacro KrtFailIfErrors "" StepRegistry
  ${ElseIf} $R9 == "present"
    DetailPrint "$(PathPresent)"
  ${ElseIf} $R9 == "unreadable"
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(PathUnreadable)" /SD IDOK
  ${Else}
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(PathTooLong)" /SD IDOK
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPrograms} "$(SecProgramsText)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} "$(SecPathText)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP|MB_OK "$(Needs64Bit)" /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  Call KrtRefuseWhileRunning
  Call KrtReadRights

  ; The scope: the command line's, else all users for an administrator.
  ${GetParameters} $1
  ${If} $IsAdmin = 1
    StrCpy $Scope "all"
  ${Else}
    StrCpy $Scope "user"
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/CURRENTUSER" $0
  ${IfNot} ${Errors}
    StrCpy $Scope "user"
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/ALLUSERS" $0
  ${IfNot} ${Errors}
    ${If} $IsAdmin = 0
      MessageBox MB_ICONSTOP|MB_OK "$(NeedsAdmin)" /SD IDOK
      SetErrorLevel ${EXIT_ELEVATION_REQUIRED}
      Quit
    ${EndIf}
    StrCpy $Scope "all"
  ${EndIf}
  Call KrtEnterScope

  ; An installation for all users is not someone else's to replace.
  ${If} $IsAdmin = 0
    StrCpy $R0 "HKLM"
    Call KrtFindEarlier
    ${If} $R1 != ""
      MessageBox MB_ICONSTOP|MB_OK "$(EarlierNeedsAdmin)" /SD IDOK
      SetErrorLevel ${EXIT_ELEVATION_REQUIRED}
      Quit
    ${EndIf}
  ${EndIf}

  ; The folder: /D=, else the earlier installation's of this scope, else
  ; the scope's own.
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    ${If} $Scope == "all"
      StrCpy $INSTDIR "$PROGRAMFILES64\KRT660"
    ${Else}
      ; FOLDERID_UserProgramFiles, %LOCALAPPDATA%\Programs
      GetKnownFolderPath $0 {5CD7AEE2-2219-4A67-B85D-6C9CE15660CB}
      ${If} $0 == ""
        StrCpy $0 "$LOCALAPPDATA\Programs"
      ${EndIf}
      StrCpy $INSTDIR "$0\KRT660"
    ${EndIf}
  ${EndIf}

  ; The PATH component starts as an earlier installation left it, and the
  ; command line has the last word.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "PathEntry"
  ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "PathEntry"
  ${If} $0 != ""
  ${OrIf} $2 != ""
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/PATH" $0
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/NOPATH" $0
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPath} 0
  ${EndIf}
FunctionEnd

; The uninstaller's scope is that of the entry naming its folder.
Function un.onInit
  SetRegView 64
  Call un.KrtRefuseWhileRunning
  Call un.KrtReadRights
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    StrCpy $Scope "all"
    ${If} $IsAdmin = 0
      MessageBox MB_ICONSTOP|MB_OK "$(UninstallNeedsAdmin)" /SD IDOK
      SetErrorLevel ${EXIT_ELEVATION_REQUIRED}
      Quit
    ${EndIf}
  ${Else}
    StrCpy $Scope "user"
  ${EndIf}
  Call un.KrtEnterScope
FunctionEnd

; Takes the folder $R2 off the PATH. $R9: "removed", "absent" or
; "unreadable"; the error flag: the PATH could not be written.
Function un.KrtPathRemove
  Call un.KrtReadPath
  ${If} $R9 == "unreadable"
    Return
  ${EndIf}
  Call un.KrtPathWithout
  ${If} $R4 = 0
    StrCpy $R9 "absent"
    Return
  ${EndIf}
  Call un.KrtWritePath
  DetailPrint "PATH: $R2 -"
  StrCpy $R9 "removed"
FunctionEnd

; Removes what the installer put in place, file by file. The user's own
; files in the installation folder stay, and so does the folder then. The
; settings and records (in each user's %LOCALAPPDATA%, or a data folder a
; portable copy keeps beside the programs) are the users' and stay too.
Section "Uninstall"
  ReadRegStr $R2 SHCTX "${UNINSTALL_KEY}" "PathEntry"
  ${If} $R2 != ""
    Call un.KrtPathRemove
    !insertmacro KrtFailIfErrors "un." StepPath
    ${If} $R9 == "unreadable"
      MessageBox MB_ICONEXCLAMATION|MB_OK "$(PathNotRemoved)" /SD IDOK
    ${EndIf}
  ${EndIf}

  Delete "${CONSOLE_LINK}"
  Delete "${GUIDE_LINK}"
  Delete "${PROMPT_LINK}"
  Delete "${UNINSTALL_LINK}"
  RMDir "${MENU_FOLDER}"

  !insertmacro KrtDeleteFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    DetailPrint "$(FolderKept)"
  ${EndIf}

  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
