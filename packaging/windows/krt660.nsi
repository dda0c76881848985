; The KRT660 installer for 64-bit Windows, built by scripts/windows-package:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0 -DVERSION_QUAD=1.0.0.0
;            -DDIST=<dist folder> -DFILES_NSH=<file list> -DLICENSE_FILE=<LICENSE>
;            -DOUTFILE=<setup.exe> krt660.nsi
; FILES_NSH defines the macros KrtInstallFiles and KrtDeleteFiles, one File
; line (from DIST) or Delete line per file of the dist folder: the
; uninstaller removes what the installer put there and nothing else.
;
; Installs for all users into "Program Files\KRT660" (administrator rights).
; Components: the programs (always), and krt660.exe on the system PATH
; (off unless chosen, or unless an earlier installation added it).
;
; Command line:
;   /S           silent
;   /PATH        silent or not: put the installation folder on the system PATH
;   /NOPATH      leave it off the PATH (and take off the entry an earlier
;                installation added)
;   /D=C:\folder the installation folder; last, unquoted, as NSIS wants it
; The uninstaller takes /S, and _?=<installation folder> to run in place and
; wait (it otherwise copies itself to the temporary folder and returns at once).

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
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define MENU_FOLDER "$SMPROGRAMS\KRT660"
!define CONSOLE_LINK "${MENU_FOLDER}\KRT660 调试软件.lnk"
!define UNINSTALL_LINK "${MENU_FOLDER}\卸载 KRT660 调试软件.lnk"
; The longest PATH this installer can read whole: NSIS strings hold
; NSIS_MAX_STRLEN characters with the terminating zero, and a value that
; fills the buffer may have been cut.
!define /math PATH_MAX_CHARS ${NSIS_MAX_STRLEN} - 2

!include "${FILES_NSH}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\KRT660"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "MIT License, ${PUBLISHER}"

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one for systems that speak neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString SecProgramsName ${LANG_ENGLISH} "Programs"
LangString SecProgramsName ${LANG_SIMPCHINESE} "程序"
LangString SecProgramsText ${LANG_ENGLISH} "The console, the krt660 command-line tool, the Qt libraries and the licences."
LangString SecProgramsText ${LANG_SIMPCHINESE} "调试软件、krt660 命令行工具、Qt 库及许可证。"
LangString SecPathName ${LANG_ENGLISH} "Add krt660.exe to PATH"
LangString SecPathName ${LANG_SIMPCHINESE} "将 krt660.exe 加入 PATH"
LangString SecPathText ${LANG_ENGLISH} "Adds the installation folder to the system PATH, so that krt660 runs in any command prompt."
LangString SecPathText ${LANG_SIMPCHINESE} "将安装目录加入系统 PATH，在任何命令提示符中都可运行 krt660。"
LangString Needs64Bit ${LANG_ENGLISH} "${PRODUCT} needs 64-bit Windows."
LangString Needs64Bit ${LANG_SIMPCHINESE} "${PRODUCT} 需要 64 位 Windows。"
LangString NeedsAdmin ${LANG_ENGLISH} "Installing ${PRODUCT} for all users needs administrator rights."
LangString NeedsAdmin ${LANG_SIMPCHINESE} "为所有用户安装 ${PRODUCT} 需要管理员权限。"
LangString PathUnreadable ${LANG_ENGLISH} "The system PATH is longer than ${PATH_MAX_CHARS} characters or cannot be read; it was left as it is. Please add $INSTDIR to it yourself."
LangString PathUnreadable ${LANG_SIMPCHINESE} "系统 PATH 超过 ${PATH_MAX_CHARS} 个字符或无法读取，未作修改。请自行将 $INSTDIR 加入 PATH。"
LangString PathTooLong ${LANG_ENGLISH} "With $INSTDIR the system PATH would be longer than ${PATH_MAX_CHARS} characters; it was left as it is. Please add the folder yourself."
LangString PathTooLong ${LANG_SIMPCHINESE} "加入 $INSTDIR 后系统 PATH 将超过 ${PATH_MAX_CHARS} 个字符，未作修改。请自行加入该目录。"
LangString PathPresent ${LANG_ENGLISH} "$INSTDIR is on the system PATH already."
LangString PathPresent ${LANG_SIMPCHINESE} "$INSTDIR 已在系统 PATH 中。"
LangString PathNotRemoved ${LANG_ENGLISH} "The system PATH is longer than ${PATH_MAX_CHARS} characters or cannot be read; it was left as it is. Please remove $R2 from it yourself."
LangString PathNotRemoved ${LANG_SIMPCHINESE} "系统 PATH 超过 ${PATH_MAX_CHARS} 个字符或无法读取，未作修改。请自行从中删除 $R2。"
LangString FolderKept ${LANG_ENGLISH} "$INSTDIR holds files that were not installed; it was kept."
LangString FolderKept ${LANG_SIMPCHINESE} "$INSTDIR 中有非安装的文件，已保留该目录。"

; The system PATH, edited as its text: every function here reads it again,
; changes nothing unless it was read whole, and writes it back as
; REG_EXPAND_SZ, the type Windows keeps it as (its %SystemRoot% entries stay
; unexpanded). Entries compare without regard to case, as Windows does, and
; with or without a trailing backslash or quotes.
!macro KrtPathFunctions UN
; $R0: the system PATH. $R9: "read", or "unreadable" when it cannot be read
; whole (ReadRegStr gives nothing for a value longer than its buffer).
Function ${UN}KrtReadPath
  StrCpy $R9 "unreadable"
  ClearErrors
  ReadRegStr $R0 HKLM "${ENVIRONMENT_KEY}" "Path"
  ${If} ${Errors}
    StrCpy $R0 ""
    Return
  ${EndIf}
  StrLen $R1 $R0
  ${If} $R1 <= ${PATH_MAX_CHARS}
    StrCpy $R9 "read"
  ${EndIf}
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

Function ${UN}KrtWritePath
  WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $R3
  ; Explorer and the programs it starts take the new PATH from here on.
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd

; Takes the folder $R2 off the system PATH. $R9: "removed", "absent" or
; "unreadable".
Function ${UN}KrtPathRemove
  Call ${UN}KrtReadPath
  ${If} $R9 == "unreadable"
    Return
  ${EndIf}
  Call ${UN}KrtPathWithout
  ${If} $R4 = 0
    StrCpy $R9 "absent"
    Return
  ${EndIf}
  Call ${UN}KrtWritePath
  DetailPrint "PATH: $R2 -"
  StrCpy $R9 "removed"
FunctionEnd
!macroend
!insertmacro KrtPathFunctions ""
!insertmacro KrtPathFunctions "un."

; Puts $INSTDIR at the end of the system PATH unless it is there already.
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
  DetailPrint "PATH: $INSTDIR +"
  StrCpy $R9 "added"
FunctionEnd

; Takes off the PATH the entry an earlier installation added (its
; PathEntry), and forgets it.
Function KrtPathDropEarlier
  ReadRegStr $R2 HKLM "${UNINSTALL_KEY}" "PathEntry"
  ${If} $R2 == ""
    Return
  ${EndIf}
  Call KrtPathRemove
  ${If} $R9 == "unreadable"
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(PathNotRemoved)" /SD IDOK
  ${EndIf}
  DeleteRegValue HKLM "${UNINSTALL_KEY}" "PathEntry"
FunctionEnd

Section "$(SecProgramsName)" SecPrograms
  SectionIn RO
  !insertmacro KrtInstallFiles
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcuts start in the installation folder.
  SetOutPath "$INSTDIR"
  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${CONSOLE_LINK}" "$INSTDIR\krt660-console.exe"
  CreateShortcut "${UNINSTALL_LINK}" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\krt660-console.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${SecPrograms} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "$(SecPathName)" SecPath
  ; An earlier installation into another folder put that folder there.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "PathEntry"
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
    Call KrtPathDropEarlier
  ${EndIf}
  Call KrtPathAdd
  ${If} $R9 == "added"
    ; Only an entry the installer added is the uninstaller's to remove.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "PathEntry" "$INSTDIR"
  ${ElseIf} $R9 == "present"
    DetailPrint "$(PathPresent)"
  ${ElseIf} $R9 == "unreadable"
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(PathUnreadable)" /SD IDOK
  ${Else}
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(PathTooLong)" /SD IDOK
  ${EndIf}
SectionEnd

Section "-PathOff"
  ${IfNot} ${SectionIsSelected} ${SecPath}
    Call KrtPathDropEarlier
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
  SetShellVarContext all
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP|MB_OK "$(NeedsAdmin)" /SD IDOK
    SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}

  ; The PATH component starts as the earlier installation left it, and
  ; the command line has the last word.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "PathEntry"
  ${If} $0 != ""
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
  ${GetParameters} $1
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

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; Removes what the installer put in place, file by file. The user's own
; files in the installation folder stay, and so does the folder then. The
; console's settings (krt660-console.conf in each user's local application
; data folder) are the users' and stay too.
Section "Uninstall"
  ReadRegStr $R2 HKLM "${UNINSTALL_KEY}" "PathEntry"
  ${If} $R2 != ""
    Call un.KrtPathRemove
    ${If} $R9 == "unreadable"
      MessageBox MB_ICONEXCLAMATION|MB_OK "$(PathNotRemoved)" /SD IDOK
    ${EndIf}
  ${EndIf}

  Delete "${CONSOLE_LINK}"
  Delete "${UNINSTALL_LINK}"
  RMDir "${MENU_FOLDER}"

  !insertmacro KrtDeleteFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    DetailPrint "$(FolderKept)"
  ${EndIf}

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
