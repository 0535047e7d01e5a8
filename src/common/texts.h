// Every file name, command text, answer token and message of the tool, in
// one place; the platform layer's own are in platform/texts.h. Formats are
// constexpr arrays so that the printf-style helpers check their arguments at
// compile time.
#pragma once

// The texts of the platform layer: the programs it knows by name, stops,
// time limits, refused files and the run lock.
#include "platform/texts.h"

namespace pelkin::text {

// ---- Files of the current directory ----
inline constexpr char kCapture[] = "tmp.log";
inline constexpr char kMacFile[] = "mac.cfg";
inline constexpr char kFruFile[] = "FRU.bat";

// ---- Command capture and run log ----
inline constexpr char kRedirect[] = " > %s";
// With kCapture this gives "del tmp.log". It is text for the command interpreter, so a name with a
// space in it would be read as two.
inline constexpr char kDelete[] = "del %s";
inline constexpr char kCaptureMissingLog[] = "\nTemp File Doesn't Exist!\n";
// The log form has a line feed in front and this one has none, so the pair needs log_append and
// screen; say would send one text to both.
inline constexpr char kCaptureMissingScreen[] = "Temp File Doesn't Exist!\n";
inline constexpr char kCaptureNotFresh[] =
    "\n%s cannot be made a new file of this run (%s): run stopped, so that "
    "no older answer is read!!!\n";
// The place is %zu because the limit is a std::size_t; with kCopyMax the line names 65536
// characters.
inline constexpr char kCaptureCut[] =
    "[answer cut: only its first %zu characters are in this log]\n";

// ---- Command line and update sequences ----
inline constexpr char kVersion[] = "1.4";
inline constexpr char kBanner[] =
    "\nZARQ NOLV SW Firmware update DOS tool v%s\n\n";
inline constexpr char kOptionUpdate[] = "/u";
inline constexpr char kOptionUpdateAll[] = "/a";
inline constexpr char kOptionForce[] = "/f";
inline constexpr char kOptionShow[] = "/s";
inline constexpr char kOptionReadMac[] = "/r";
inline constexpr char kOptionWriteMac[] = "/w";
inline constexpr char kOptionClearMac[] = "/c";
inline constexpr char kOptionHelp[] = "/h";

inline constexpr char kUsageHead[] = "Usage:\n";
inline constexpr char kUsageTitle[] =
    "ZARQ NOLV SW Firmware update DOS tool v%s\n\n";
inline constexpr char kUsageSynopsis[] = "  # pelkin [option]\n";
inline constexpr char kShortUsageOptions[] =
    "  option, #\t/u(default): BMC update, /a: BMC all update";
inline constexpr char kShortUsageHelp[] = " \t\t/h: Help\n";
inline constexpr char kUsageOptions[] =
    "  option, #\t/u(default): BMC update, /a: BMC all update, /f: BMC force "
    "update\n";
inline constexpr char kUsageShowRead[] =
    " \t\t/s: Show BMC MAC address and BMC IP address\n \t\t/r: Read BMC MAC "
    "address to mac.cfg\n";
inline constexpr char kUsageWriteClear[] =
    " \t\t/w: Write BMC MAC address from mac.cfg\n \t\t/c: Clear BMC MAC "
    "address\n";
inline constexpr char kUsageHelp[] = " \t\t/h: Help\n";

inline constexpr char kDirectPathGap[] = "\n\n";
inline constexpr char kNotReady[] = "\nBMC is not ready!!!\n\n";
inline constexpr char kWriteMacFinishLog[] =
    "\nWrite BMC MAC address finish!!\n\n";
inline constexpr char kWriteMacFinishScreen[] =
    "\nWrite BMC MAC address finish!!\n";
inline constexpr char kUpdateFail[] = "\nUpdate firmware Fail!!!\n\n";
inline constexpr char kUpdateDone[] = "\nUpdate firmware completion!!\n\n";

// ---- IPMI requests and answers ----
inline constexpr char kBmcAnswered[] = "20";  // token 1
// The bytes are the BMC's address 20, the network function shifted left by two bits with LUN 0,
// then the command. 18 is function 06 (application) and 01 is Get Device ID. In the requests
// further down, 30 is function 0c (transport) and 28 is function 0a (storage).
inline constexpr char kGetDeviceId[] = "ipmitool 20 18 01";
// Brings its own redirection, as kReadProbe and kListImages do. Such a text must not go to
// run_to_capture, which would append a second one.
inline constexpr char kGetDeviceIdCaptured[] = "ipmitool 20 18 01 > %s";

// ---- Readiness wait, busy retry and version report ----
inline constexpr char kRestartWait[] = "\nBMC restart, please wait......\n\n";
inline constexpr char kRestartFail[] = "\nBMC restart Fail!!!\n\n";
inline constexpr char kBusyLimit[] = "\nBMC busy, retry limit reached!!!\n";
inline constexpr char kBusyMacFallback[] =
    "BMC LAN[%d] MAC unlock busy: the MAC address went in the standard way "
    "instead (set in progress, commit), checked by the read-back.\n";
inline constexpr char kReadVersion[] = "%s 1e7221c4";
inline constexpr char kVersionRecord[] = "\nFirmware version\n%s\n";
inline constexpr char kLineEnd[] = "\n";

// ---- Controller probe and image discovery ----
inline constexpr char kReadProbe[] = "%s 1e6e207c > %s";
// Both values have 7 characters and fit whole into a token slot. A value of more than 9 would be
// cut by read_tokens and could never match.
inline constexpr char kDirectValueA[] = "2010003";
inline constexpr char kDirectValueB[] = "2010103";
inline constexpr char kListImages[] = "dir *.%s > %s";
// Exactly the 9 characters that a token slot keeps, so the word can be compared whole with a token
// of the listing.
inline constexpr char kListingHeading[] = "Directory";
inline constexpr char kDirectExtension[] = "bin";
inline constexpr char kIpmiExtension[] = "ima";
// The base name, this ending and the zero share kImageNameSize. An 8.3 name takes 8 + 1 + 3 = 12
// characters of the 19 available.
inline constexpr char kImageExtension[] = ".%s";  // appended to the base name
inline constexpr char kImageMissingLog[] = "\n%s File Doesn't Exist!\n";
inline constexpr char kImageMissingScreen[] = "%s File Doesn't Exist!\n";

// ---- Module scan, flashing and MAC clearing ----
inline constexpr char kModuleSignature[] = "$MODULE$";  // 8 bytes, no zero
// Read as a little-endian value, so the header holds AA at offset 62 and 55 at offset 63, its last
// two bytes.
inline constexpr unsigned kModuleMark = 0x55AA;
inline constexpr char kFlashWhole[] = "socflash if=%s";
// The decimal block number is used as a hex digit: block 3 gives 0x30000, which is 3 * 64 KiB.
// This holds only for 1 to 9, the candidate blocks; 10 would give 0x100000, which is block 16.
// skip and offset take the same number, so the data land in the flash where they stand in the
// image.
inline constexpr char kFlashFromModule[] =
    "socflash if=%s skip=0x%d0000 offset=0x%d0000 cs=0 flashtype=2";
// The same digit trick with ffff behind it: 2 gives 0x2ffff, just below the start of block 3 at
// 0x30000. The number must again stay a single digit.
inline constexpr char kFlashBootArea[] = "socflash if=%s count=0x%dffff";
inline constexpr char kFlashStart[] =
    "\nFirmware will update, please wait......\n%s\n";
inline constexpr char kFlashFail[] = "\nFirmware update Fail!!\n\n";
inline constexpr char kFlashDone[] = "\nFirmware update finish!!\n\n";
inline constexpr char kModuleMissing[] = "\nFirmware module not found!!\n";
// The log form also takes the command text; the screen form has no place for it, so the two need
// different arguments.
inline constexpr char kClearStartLog[] =
    "\nClear BMC MAC address, please wait......\n%s\n";
inline constexpr char kClearStartScreen[] =
    "\nClear BMC MAC address, please wait......\n";
inline constexpr char kClearDoneLog[] = "\nClear BMC MAC address finish!!\n\n";
inline constexpr char kClearDoneScreen[] = "\nClear BMC MAC address finish!!\n";

// ---- LAN settings ----
inline constexpr char kLanSourceStatic[] = "01";
inline constexpr char kLanNotExist[] = "BMC LAN[%d] is not Exist!!!\n";

// Command 02 reads a LAN parameter: channel, parameter number, set selector, block selector. LAN 1
// and parameter 04 give "20 30 02 01 04 00 00". The 0 before %d makes a two-digit byte only for
// LAN 1 to 9. The next three differ in the parameter alone: 03 address, 06 mask, 0c gateway.
inline constexpr char kReadLanSource[] = "ipmitool 20 30 02 0%d 04 00 00";
inline constexpr char kReadLanIp[] = "ipmitool 20 30 02 0%d 03 00 00";
inline constexpr char kReadLanMask[] = "ipmitool 20 30 02 0%d 06 00 00";
inline constexpr char kReadLanGateway[] = "ipmitool 20 30 02 0%d 0c 00 00";
inline constexpr char kReadLanSourceLog[] =
    "\nRead BMC LAN[%d] IP Source\n%s\n";
inline constexpr char kReadLanIpLog[] = "\nRead BMC LAN[%d] IP Address\n%s\n";
inline constexpr char kReadLanMaskLog[] =
    "\nRead BMC LAN[%d] Subnet Mask\n%s\n";
inline constexpr char kReadLanGatewayLog[] =
    "\nRead BMC LAN[%d] Default Gateway\n%s\n";
inline constexpr char kReadLanHeading[] = "\nRead BMC LAN[%d] Configuration\n";
// Has no line feed of its own; kShowStatic and kShowDhcp bring it when they fill the %s.
inline constexpr char kShowLanSource[] = "BMC LAN[%d] Configuration= %s";
inline constexpr char kShowStatic[] = "(Static)\n";
inline constexpr char kShowDhcp[] = "(DHCP)\n";
// The places are %ld, so the arguments must be long, the type strtol returns. The answer's bytes
// are hex and shown in decimal: token c0 prints as 192.
inline constexpr char kShowLanIp[] =
    "BMC LAN[%d] IP Address= %ld.%ld.%ld.%ld\n";
inline constexpr char kShowLanMask[] =
    "BMC LAN[%d] Subnet Mask= %ld.%ld.%ld.%ld\n";
inline constexpr char kShowLanGateway[] =
    "BMC LAN[%d] Default Gateway= %ld.%ld.%ld.%ld\n";
inline constexpr char kReadLanEndScreen[] = "\n\n";

inline constexpr char kSetInProgress[] = "ipmitool 20 30 01 0%d 00 01";
inline constexpr char kSetComplete[] = "ipmitool 20 30 01 0%d 00 00";
inline constexpr char kSetCommit[] = "ipmitool 20 30 01 0%d 00 02";
// Token 4 of set in progress when the BMC is still in set in progress.
inline constexpr char kLeftInProgress[] =
    "BMC LAN[%d] was left in set in progress: set complete first\n";
inline constexpr char kLeftInProgressOf[] =
    "%s was left in set in progress: set complete first\n";
inline constexpr char kSetLanLog[] =
    "\nSet BMC LAN[%d] Configuration parm\n%s\n";
inline constexpr char kWriteLanHeading[] =
    "\nWrite BMC LAN[%d] Configuration\n";
// The data go in as hex text, so bytes taken from an answer can be sent back without conversion. A
// static source on LAN 1 gives "20 30 01 01 04 01"; the address, mask and gateway forms need four
// bytes separated by spaces.
inline constexpr char kWriteLanSource[] = "ipmitool 20 30 01 0%d 04 %s";
inline constexpr char kWriteLanIp[] = "ipmitool 20 30 01 0%d 03 %s";
inline constexpr char kWriteLanMask[] = "ipmitool 20 30 01 0%d 06 %s";
inline constexpr char kWriteLanGateway[] = "ipmitool 20 30 01 0%d 0c %s";
inline constexpr char kWriteLanSourceLog[] =
    "\nWrite BMC LAN[%d] IP Source\n%s\n";
inline constexpr char kWriteLanIpLog[] = "\nWrite BMC LAN[%d] IP Address\n%s\n";
inline constexpr char kWriteLanMaskLog[] =
    "\nWrite BMC LAN[%d] Subnet Mask\n%s\n";
inline constexpr char kWriteLanGatewayLog[] =
    "\nWrite BMC LAN[%d] Default Gateway\n%s\n";

// ---- MAC address ----
inline constexpr char kReadMacRequest[] = "ipmitool 20 30 02 0%d 05 00 00";
// Here %d is the data byte at the end, while the channel is fixed at 01. C2 is 194, in the range
// the standard leaves to the manufacturer (192 to 255), so another maker's BMC may refuse it or
// take it differently.
inline constexpr char kMacParmRequest[] = "ipmitool 20 30 01 01 C2 0%d";
// Takes six hex bytes separated by spaces, not the colon form that kMacJoinColons makes.
inline constexpr char kWriteMacRequest[] = "ipmitool 20 30 01 0%d 05 %s";
inline constexpr char kReadMacLog[] = "\nRead BMC LAN[%d] MAC address\n%s\n";
inline constexpr char kMacParmLog[] = "\nSet BMC LAN[%d] MAC parm\n%s\n";
inline constexpr char kWriteMacLog[] = "\nWrite BMC LAN[%d] MAC address\n%s\n";
inline constexpr char kMacFileMissingLog[] = "\nMACCONF File Doesn't Exist!\n";
inline constexpr char kMacFileMissingScreen[] = "MACCONF File Doesn't Exist!\n";
inline constexpr char kMacFileFormatLog[] = "\nMACCONF File Format Error!\n";
inline constexpr char kMacFileFormatScreen[] = "MACCONF File Format Error!\n";
// A case-sensitive file system can hold both mac.cfg and MAC.CFG. Neither can be preferred without
// risking the wrong address, so the user has to choose. The names go into the one %s, joined with
// kNamesJoin.
inline constexpr char kMacFileTwice[] =
    "\n%s: names that differ only in letter case, one file to DOS. Keep the "
    "right one and move the others away; nothing was sent!!!\n";
inline constexpr char kNamesJoin[] = " and ";
inline constexpr char kShowMac[] = "\nBMC MAC[%d]= %s\n";
inline constexpr char kReadMacScreen[] = "\nRead BMC LAN[%d] MAC address\n";
inline constexpr char kWriteMacScreen[] = "\nWrite BMC LAN[%d] MAC address\n";
// LAN 1 gives "MAC1 " and the address. An address with colons has 17 characters, so it has to be
// read back as a line; read_tokens would keep only its first 9.
inline constexpr char kMacRecord[] = "MAC%d %s\n";
// Six two-digit tokens and five colons make 17 characters, which fit the 19 of kCellSize.
inline constexpr char kMacJoinColons[] = "%s:%s:%s:%s:%s:%s";

// ---- FRU ----
inline constexpr char kReadFruLog[] = "\nRead FRU, please wait......";
inline constexpr char kReadFruScreen[] = "\nRead FRU\n\n";
inline constexpr char kWriteFruScreen[] = "\nWrite FRU\n\n";
inline constexpr char kWriteFruLog[] = "\nFRU will update, please wait......";
inline constexpr char kFruFileLog[] = "\nFRU file=%s\n";
inline constexpr char kFruCommandLog[] = "\n%s\n";
inline constexpr char kFruCommandTooLong[] =
    "FRU command too long, not run!!\n";
// A zero byte ends a C string, so running such a line would carry out only the part in front of
// it.
inline constexpr char kFruCommandZeroByte[] =
    "FRU command holds a zero byte, not run!!\n";
inline constexpr char kFruDone[] = "\nFRU update finish!!\n\n";

// ---- Carried settings: snapshot, checked restores, read-back ----
// The previous run's log, kept for one more run.
inline constexpr char kOldRunLog[] = "update.old";
// The snapshot of what an update carries: present means pending.
inline constexpr char kSnapshotFile[] = "snapshot.cfg";
// This and the next two fill the answer place of the failure messages: no answer at all, an answer
// with too few data bytes, and a write that was accepted only in part.
inline constexpr char kAnswerNone[] = "none";
inline constexpr char kAnswerShort[] = "%s, data incomplete";
// Completion code 00 alone does not prove a FRU write: the answer also counts the bytes written.
// "00, 16 of 32 bytes written" is a failure in spite of the 00.
inline constexpr char kFruCountShort[] = "00, %u of %u bytes written";

// The four bytes are the FRU device, the offset with its low byte first, and the count. Reading 32
// bytes at offset 0x0120 of device 0 gives "00 20 01 20".
inline constexpr char kReadFruData[] = "ipmitool 20 28 11 %02x %02x %02x %02x";
inline constexpr char kReadFruDataLog[] = "\nRead FRU Data\n%s\n";
inline constexpr char kGetDeviceIdLog[] = "\nGet Device ID\n%s\n";

// The flash can wipe the settings, and this file would be their only copy, so a failed write has
// to end the run while the BMC is still unchanged.
inline constexpr char kFileNotWritten[] =
    "\n%s could not be written, update stopped before the flash!!!\n";
inline constexpr char kNotSaved[] = "\n%s not saved: %s (answer: %s)\n";
// Three messages separate the ways the save can fail: the program did not run, it ran and ended
// with a bad status, or it ended well and left no file.
inline constexpr char kFruProgramFailed[] =
    "\nFRU not saved: FRUBAT.EXE could not be run\n";
inline constexpr char kFruProgramStatus[] =
    "\nFRU not saved: FRUBAT.EXE ended with status %d\n";
inline constexpr char kFruFileNotMade[] = "\nFRU not saved: no %s was made\n";
inline constexpr char kNoMacSaved[] =
    "\nNo MAC address could be saved (the whole image replaces it)\n";
inline constexpr char kStoppedBeforeFlash[] =
    "\nUpdate stopped before the flash, the BMC was not changed!!!\n\n";

// A damaged snapshot is not treated as a missing one. A new start would save the settings of a BMC
// that may already be flashed and lose the older ones for good.
inline constexpr char kSnapshotDamaged[] =
    "\n%s cannot be read: move it away to start a new update!!!\n\n";
// The last %s follows the colon without a space, because kResumeMac and kResumeIp each begin with
// one. They can be strung together in any number, or left out.
inline constexpr char kResume[] =
    "\nPending update found (%s), saved %s:%s\n"
    "Its saved settings are restored; nothing is saved again.\n";
inline constexpr char kResumeMac[] = " MAC %s";
inline constexpr char kResumeIp[] = " LAN[%d] IP %s";
inline constexpr char kPendingOtherOption[] =
    "\nA pending update saved with %s is not finished: run pelkin %s to "
    "finish it!!!\n\n";
// The places are the file, the manufacturer, the product and the option, in that order. Restoring
// on a different BMC would give it the MAC and IP address of the first.
inline constexpr char kPendingOtherBmc[] =
    "\nThe pending update in %s was saved from another BMC (manufacturer %s, "
    "product %s): run pelkin %s on that BMC to finish it!!!\n\n";
inline constexpr char kPendingShow[] =
    "\nA pending update saved with %s on %s is not finished: run pelkin %s "
    "to finish it.\n";
inline constexpr char kMacFilePending[] =
    "\n%s belongs to a pending update: run pelkin %s to finish it!!!\n\n";
inline constexpr char kFruFilePending[] =
    "\n%s of the pending update is missing or unreadable!!!\n\n";

inline constexpr char kRequestFailed[] = "\nNot carried out: %s (answer: %s)\n";
inline constexpr char kNotRestored[] = "%s not restored: saved %s, now %s\n";
inline constexpr char kVerified[] =
    "\nEvery saved setting reads back as saved!!\n";
inline constexpr char kStoppedAfterEarlierFlash[] =
    "\nUpdate stopped: the BMC was flashed %s and its settings are not back "
    "yet. Mend %s and run pelkin %s again to finish the update!!!\n\n";
inline constexpr char kFlashAlreadyDone[] =
    "\nFlash already done %s: restoring the saved settings.\n";
inline constexpr char kFirmwareChange[] = "\nBMC firmware %s -> %s\n";
inline constexpr char kUnknownVersion[] = "?";

// Names of the carried settings, in messages.
inline constexpr char kNameLanSource[] = "BMC LAN[%d] IP Source";
inline constexpr char kNameLanIp[] = "BMC LAN[%d] IP Address";
inline constexpr char kNameLanMask[] = "BMC LAN[%d] Subnet Mask";
inline constexpr char kNameLanGateway[] = "BMC LAN[%d] Default Gateway";
inline constexpr char kNameLanMac[] = "BMC LAN[%d] MAC address";
// A FRU offset is two bytes in the request, so four hex digits can show any of them.
inline constexpr char kNameFru[] = "FRU bytes %04x-%04x";

// Progress: what the run waits for (screen only).
inline constexpr char kProgressBusy[] = "Busy, retry %d of %d";
inline constexpr char kProgressFruSave[] = "FRU save";
inline constexpr char kProgressFlashStart[] = "Flash start";
inline constexpr char kProgressLanRestore[] = "LAN restore";
inline constexpr char kProgressMacRestart[] = "MAC restore: BMC restart";

// ---- Further LAN parameters and channel access ----
inline constexpr char kReadLanParameter[] =
    "ipmitool 20 30 02 0%d %02x %02x 00";
inline constexpr char kWriteLanParameter[] = "ipmitool 20 30 01 0%d %02x %s";
inline constexpr char kReadLanParameterLog[] = "\nRead BMC LAN[%d] %s\n%s\n";
inline constexpr char kWriteLanParameterLog[] = "\nWrite BMC LAN[%d] %s\n%s\n";
inline constexpr char kNameLanParameter[] = "BMC LAN[%d] %s";
// A parameter name with its set selector: "Alert Destination 1 Type".
inline constexpr char kNameWithSet[] = "%s %d%s";
inline constexpr char kNotSupported[] =
    "%s: not supported by this BMC, not carried\n";
inline constexpr char kReadOnlyNow[] =
    "%s: read-only on this BMC now, not written; the read-back compares "
    "it\n";
inline constexpr char kReadSolParameter[] = "ipmitool 20 30 22 0%d %02x 00 00";
inline constexpr char kWriteSolParameter[] = "ipmitool 20 30 21 0%d %02x %s";
inline constexpr char kSolSetInProgress[] = "ipmitool 20 30 21 0%d 00 %02x";
inline constexpr char kSetSolLog[] =
    "\nSet BMC LAN[%d] SOL Configuration parm\n%s\n";
inline constexpr char kSol[] = "SOL";
inline constexpr char kGetChannelAccess[] = "ipmitool 20 18 41 0%d %02x";
inline constexpr char kSetChannelAccess[] = "ipmitool 20 18 40 0%d %s";
inline constexpr char kChannelAccessNonVolatile[] =
    "Channel Access (non-volatile)";
inline constexpr char kChannelAccessVolatile[] = "Channel Access (volatile)";
inline constexpr char kNameSetting[] = "%s %s";
inline constexpr char kAccessMode[] = "access mode";
inline constexpr char kAccessModes[][18] = {"disabled", "pre-boot only",
                                            "always available", "shared"};
inline constexpr char kAccessAlerting[] = "PEF alerting";
inline constexpr char kAccessPerMessage[] = "per-message authentication";
inline constexpr char kAccessUserLevel[] = "user-level authentication";
inline constexpr char kPrivilegeLimit[] = "privilege limit";
inline constexpr char kPrivileges[][14] = {"reserved", "Callback",      "User",
                                           "Operator", "Administrator", "OEM"};
inline constexpr char kOn[] = "on";
inline constexpr char kOff[] = "off";
inline constexpr char kShowAccess[] =
    "%s= %s, privilege limit %s, PEF alerting %s, per-message "
    "authentication %s, user-level authentication %s\n";
inline constexpr char kGetUserAccess[] = "ipmitool 20 18 44 0%d %02x";
inline constexpr char kSetUserAccess[] = "ipmitool 20 18 43 %s";
inline constexpr char kGetUserName[] = "ipmitool 20 18 46 %02x";
inline constexpr char kSetUserName[] = "ipmitool 20 18 45 %02x %s";
inline constexpr char kDisableUser[] = "ipmitool 20 18 47 %02x 00";
inline constexpr char kUserAccessTitle[] = "User[%d] Access";
inline constexpr char kReadUserNameLog[] = "\nRead BMC User[%d] Name\n%s\n";
inline constexpr char kWriteUserNameLog[] = "\nWrite BMC User[%d] Name\n%s\n";
inline constexpr char kDisableUserLog[] = "\nDisable BMC User[%d]\n%s\n";
inline constexpr char kNameUser[] = "BMC User[%d] (%s)";
inline constexpr char kNameLanUser[] = "BMC LAN[%d] User[%d] (%s)";
inline constexpr char kUserNameField[] = "name";
inline constexpr char kUserEnabledField[] = "enabled";
inline constexpr char kUserMessaging[] = "IPMI messaging";
inline constexpr char kUserLinkAuth[] = "link authentication";
inline constexpr char kUserCallbackOnly[] = "callback only";
inline constexpr char kNoAccess[] = "No Access";
inline constexpr unsigned kPrivilegeNoAccess = 0x0f;
inline constexpr char kPasswordFile[] = "USERS.PW";
inline constexpr char kPasswordLineStart[] = "user";
inline constexpr char kPasswordFileRefused[] = "\n%s refused: %s!!\n";
inline constexpr char kPasswordLineBad[] =
    "\n%s line %d is not \"user N PASSWORD\"!!\n";
inline constexpr char kPasswordTooLong[] =
    "\n%s line %d: the password is longer than 20 bytes!!\n";
inline constexpr char kPasswordControl[] =
    "\n%s line %d: the password holds a control character (a zero byte, a "
    "tab, ...)!!\n";
inline constexpr char kPasswordNoSuchUser[] =
    "\n%s line %d: this BMC has no user %d!!\n";
inline constexpr char kPasswordUserTwice[] =
    "\n%s line %d: user %d is given on line %d already!!\n";
inline constexpr char kSetUserPassword[] = "ipmitool 20 18 47 %02x %02x @%zu";
inline constexpr char kSetUserPasswordLog[] =
    "\nSet BMC User[%d] Password\n%s\n";
inline constexpr char kTestUserPasswordLog[] =
    "\nTest BMC User[%d] Password\n%s\n";
inline constexpr char kEnableUser[] = "ipmitool 20 18 47 %02x 01";
inline constexpr char kEnableUserLog[] = "\nEnable BMC User[%d]\n%s\n";
inline constexpr char kPasswordSet[] = "\nuser %d: password set\n";
inline constexpr char kUsersAll[] = "BMC users";
inline constexpr char kUserKeptDisabled[] =
    "\nUser %d (%s): password not carried; it stays disabled. Give it in "
    "USERS.PW to carry it.\n";
inline constexpr char kShowUser[] =
    "BMC User[%d]= \"%s\"%s, LAN[%d] privilege limit %s, IPMI messaging %s\n";
inline constexpr char kShowUserEnabled[] = ", enabled";
inline constexpr char kShowUserDisabled[] = ", disabled";
inline constexpr char kShowMoreHeading[] = "\nAlso carried by /u and /a:\n";
inline constexpr char kShowMoreLine[] = "%s= %s\n";

// ---- Help and version options, answered before anything else ----
inline constexpr char kOptionLongHelp[] = "--help";
inline constexpr char kOptionLongVersion[] = "--version";
inline constexpr char kVersionLine[] = "pelkin %s (%s v%s)\n";
inline constexpr char kToolName[] = "ZARQ NOLV SW Firmware update DOS tool";
inline constexpr char kHelpFiles[] =
    "\nRun it in the directory that holds the firmware image (*.ima, or *.bin\n"
    "on the direct path) and the programs ipmitool, socflash.exe, read.exe\n"
    "and FRUBAT.EXE. It writes the run log update.log (the one before is\n"
    "kept as update.old), the capture tmp.log, mac.cfg (/r, /a), FRU.bat,\n"
    "snapshot.cfg and kg.key (/u, /a; kept until the update reads back as\n"
    "saved) and the result result.txt there. After an interrupted or failed\n"
    "update, run the same command again. --help and --version answer at\n"
    "once and touch no file. More in the manual page pelkin(8) and the\n"
    "README of the source tree.\n";

// ---- Progress of a wait (standard error of a terminal only) ----
inline constexpr char kProgressRestart[] = "BMC restart";
inline constexpr char kProgressPoll[] = "Waiting for the BMC: request %d of %d";

// ---- Image files with long names ----
inline constexpr char kImageRealName[] = "\nImage file %s is %s\n";

// ---- Result of the run (result.txt) ----
inline constexpr char kResultFile[] = "result.txt";
inline constexpr char kResultLine[] = "%s=%s\n";
inline constexpr char kResultKeyOption[] = "option";
inline constexpr char kResultKeyExit[] = "exit";
inline constexpr char kResultKeyImage[] = "image";
inline constexpr char kResultKeyFlash[] = "flash";
inline constexpr char kResultKeyFlashed[] = "flashed";
inline constexpr char kResultFlashedThisRun[] = "this-run";
inline constexpr char kResultFlashedEarlier[] = "earlier-run";
inline constexpr char kResultKeyFirmwareBefore[] = "firmware_before";
inline constexpr char kResultKeyFirmwareAfter[] = "firmware_after";
inline constexpr char kResultKeyMac[] = "mac";
inline constexpr char kResultKeyFru[] = "fru";
inline constexpr char kResultKeyPending[] = "pending";
inline constexpr char kResultYes[] = "yes";
inline constexpr char kResultNo[] = "no";
inline constexpr char kResultFlashNotRun[] = "not-run";
inline constexpr char kResultFlashDone[] = "done";
inline constexpr char kResultFlashFailed[] = "failed";
inline constexpr char kCarriedNot[] = "not-carried";
inline constexpr char kCarriedSaved[] = "saved";
inline constexpr char kCarriedRestored[] = "restored";
inline constexpr char kCarriedVerified[] = "verified";
inline constexpr char kCarriedFailed[] = "failed";
inline constexpr char kResultNotWritten[] = "\n%s not written!\n";
inline constexpr char kResultKeyLan[] = "lan";  // and the LAN number
inline constexpr char kResultKeyLanParameters[] = "lan_parameters";
inline constexpr char kResultKeyChannelAccess[] = "channel_access";
inline constexpr char kResultKeySol[] = "sol";
inline constexpr char kResultKeyUsers[] = "users";
inline constexpr char kResultKeyUsersDisabled[] = "users_kept_disabled";

// ---- PEF ----
inline constexpr char kGetPefCapabilities[] = "ipmitool 20 10 10";
inline constexpr char kGetPefCapabilitiesLog[] =
    "\nGet BMC PEF Capabilities\n%s\n";
inline constexpr char kReadPefParameter[] = "ipmitool 20 10 13 %02x %02x %02x";
inline constexpr char kWritePefParameter[] = "ipmitool 20 10 12 %02x %s";
inline constexpr char kPefSetInProgress[] = "ipmitool 20 10 12 00 %02x";
inline constexpr char kReadPefParameterLog[] = "\nRead BMC PEF %s\n%s\n";
inline constexpr char kWritePefParameterLog[] = "\nWrite BMC PEF %s\n%s\n";
inline constexpr char kSetPefLog[] = "\nSet BMC PEF Configuration parm\n%s\n";
inline constexpr char kNamePef[] = "BMC PEF %s";
inline constexpr char kPef[] = "BMC PEF";
inline constexpr char kPefCapabilities[] = "Capabilities";
inline constexpr char kPefBlock[] = "%s Block %d";
inline constexpr char kPefNoCommit[] =
    "BMC PEF: no commit write on this BMC (answer: %s); it keeps the writes "
    "without one\n";
inline constexpr char kPefPreconfigured[] =
    "%s: set up by the manufacturer; only its enable is written, by its "
    "configuration byte\n";
inline constexpr char kResultKeyPef[] = "pef";
// ---- system_names ----
inline constexpr char kGetSystemInfo[] = "ipmitool 20 18 59 00 %02x %02x 00";
inline constexpr char kSetSystemInfo[] = "ipmitool 20 18 58 %02x %02x %s";
inline constexpr char kSystemInfoSetInProgress[] = "ipmitool 20 18 58 00 %02x";
inline constexpr char kReadSystemInfoLog[] = "\nRead %s set %d\n%s\n";
inline constexpr char kWriteSystemInfoLog[] = "\nWrite %s set %d\n%s\n";
inline constexpr char kSetSystemInfoLog[] =
    "\nSet BMC System Info Parameters\n%s\n";
inline constexpr char kSystemInfoAll[] = "BMC System Info Parameters";
inline constexpr char kNameSystemInfoSet[] = "%s set %d";
inline constexpr char kSystemName[] = "BMC System Name";
inline constexpr char kPrimaryOsName[] = "BMC Primary Operating System Name";
inline constexpr char kOsName[] = "BMC Operating System Name";
inline constexpr char kBmcUrl[] = "BMC URL";
inline constexpr char kBaseOsUrl[] = "BMC Base OS/Hypervisor URL";
// DCMI string reads and writes: the command, the offset, the count (and
// " BYTES" for a write).
inline constexpr char kGetDcmiString[] = "ipmitool 20 b0 %02x dc %02x %02x";
inline constexpr char kSetDcmiString[] = "ipmitool 20 b0 %02x dc %02x %02x%s";
inline constexpr char kReadDcmiLog[] = "\nRead %s bytes %u-\n%s\n";
inline constexpr char kWriteDcmiLog[] = "\nWrite %s bytes %u-\n%s\n";
inline constexpr char kAssetTag[] = "BMC Asset Tag";
inline constexpr char kControllerId[] = "BMC Management Controller Identifier";
inline constexpr char kDcmiAll[] =
    "BMC DCMI names (Asset Tag, Management Controller Identifier)";
inline constexpr char kShowSystemName[] = "\"%s\"";
inline constexpr char kResultKeySystemNames[] = "system_names";

// ---- kg ----
inline constexpr char kGetKg[] = "ipmitool 20 18 56 0%d 00 01";
inline constexpr char kSetKg[] = "ipmitool 20 18 56 0%d 01 01 @%zu";
inline constexpr char kReadKgLog[] = "\nRead BMC LAN[%d] K_g\n%s\n";
inline constexpr char kWriteKgLog[] = "\nWrite BMC LAN[%d] K_g\n%s\n";
inline constexpr char kNameKg[] = "BMC LAN[%d] K_g";
inline constexpr char kKgAll[] = "BMC K_g";
// What the run log shows of an answer's secret bytes.
inline constexpr char kWithheld[] = "%s<%zu bytes withheld>";
inline constexpr char kKgNotGiven[] =
    "%s: this BMC does not give it back (answer %s), not carried\n";
inline constexpr char kKgFile[] = "kg.key";
inline constexpr char kKgFileLine[] = "lan %d key %s\n";
inline constexpr char kKgFileLineStart[] = "lan";
inline constexpr char kKgFileLineKey[] = "key";
inline constexpr char kKgFileNone[] =
    "\n%s: no %s beside the pending update, K_g not carried\n";
inline constexpr char kKgFileRefused[] =
    "\n%s of the pending update refused: %s. This run stops and changes "
    "nothing.\n\n";
inline constexpr char kKgFileDamaged[] =
    "\n%s of the pending update is damaged: delete it to finish the update "
    "without K_g!!!\n\n";
inline constexpr char kKgSaved[] = "the saved key";
inline constexpr char kKgOther[] = "another key";
inline constexpr char kShowKgSet[] = "set (withheld)";
inline constexpr char kShowKgZero[] = "all zero";
inline constexpr char kResultKeyKg[] = "kg";
// ---- chassis ----
inline constexpr char kResultKeyChassis[] = "chassis";
inline constexpr char kGetChassisStatus[] = "ipmitool 20 00 01";
inline constexpr char kSetPowerRestorePolicy[] = "ipmitool 20 00 06 %s";
inline constexpr char kSetFrontPanelEnables[] = "ipmitool 20 00 0a %s";
inline constexpr char kGetBootFlags[] = "ipmitool 20 00 09 05 00 00";
inline constexpr char kSetBootFlags[] = "ipmitool 20 00 08 05 %s";
inline constexpr char kBootOptionsSetInProgress[] = "ipmitool 20 00 08 00 %02x";
inline constexpr char kReadChassisLog[] = "\nRead %s\n%s\n";
inline constexpr char kWriteChassisLog[] = "\nWrite %s\n%s\n";
inline constexpr char kSetBootOptionsLog[] =
    "\nSet BMC Boot Options parm\n%s\n";
inline constexpr char kNameChassis[] = "BMC Chassis";
inline constexpr char kNameBootOptions[] = "BMC Boot Options";
inline constexpr char kNameChassisStatus[] = "BMC Chassis Status";
inline constexpr char kNamePowerRestorePolicy[] = "BMC Power Restore Policy";
inline constexpr char kNameFrontPanel[] = "BMC Front Panel Buttons";
inline constexpr char kNameBootFlags[] = "BMC Boot Flags";
inline constexpr char kPowerRestorePolicies[][11] = {"always off", "previous",
                                                     "always on", "unknown"};
inline constexpr char kChassisNotCarried[] = "%s: %s, not carried\n";
inline constexpr char kPolicyUnknown[] = "the BMC reports it as unknown";
inline constexpr char kPolicyNotSettable[] = "the BMC cannot set it";
inline constexpr char kNamePolicySupport[] = "BMC Power Restore Policy Support";
inline constexpr char kBootFlagsLocked[] = "the BMC marks them invalid";
inline constexpr char kBootFlagsNotValid[] = "not valid";
inline constexpr char kBootFlagsNextBoot[] =
    "valid for the next boot only, not persistent";
inline constexpr char kFrontPanelButtons[][21] = {
    "power off", "reset", "diagnostic interrupt", "standby"};
inline constexpr char kButtonState[] = "%s%s %s";
inline constexpr char kButtonEnabled[] = "enabled";
inline constexpr char kButtonDisabled[] = "disabled";
inline constexpr char kNoButtonToDisable[] = "none can be disabled";
inline constexpr char kNotReported[] = "not reported";
inline constexpr char kShowBootFlags[] = "%s (%s)";
inline constexpr char kBootFlagsPersistent[] = "valid, persistent";

// ---- sensors ----
inline constexpr char kResultKeySensors[] = "sensors";
inline constexpr char kGetSdrRepositoryInfo[] = "ipmitool 20 28 20";
inline constexpr char kReserveSdrRepository[] = "ipmitool 20 28 22";
inline constexpr char kGetSdr[] =
    "ipmitool 20 28 23 %02x %02x %02x %02x %02x %02x";
inline constexpr char kSdrInfoLog[] = "\nRead BMC SDR Repository Info\n%s\n";
inline constexpr char kSdrReserveLog[] = "\nReserve BMC SDR Repository\n%s\n";
inline constexpr char kSdrRecordLog[] = "\nRead BMC SDR Record %04x\n%s\n";
inline constexpr char kGetSensorThresholds[] = "ipmitool 20 10 27 %s";
inline constexpr char kSetSensorThresholds[] = "ipmitool 20 10 26 %s %s";
inline constexpr char kGetSensorHysteresis[] = "ipmitool 20 10 25 %s ff";
inline constexpr char kSetSensorHysteresis[] = "ipmitool 20 10 24 %s ff %s";
inline constexpr char kReadSensorLog[] = "\nRead %s %s\n%s\n";
inline constexpr char kWriteSensorLog[] = "\nWrite %s %s\n%s\n";
inline constexpr char kNameSdr[] = "BMC SDR Repository";
inline constexpr char kNameSensors[] = "BMC sensors";
inline constexpr char kNameSensor[] = "BMC Sensor[%02x]";
inline constexpr char kNameSensorCalled[] = "BMC Sensor[%02x] (%s)";
inline constexpr char kSensorThresholds[] = "Thresholds";
inline constexpr char kSensorHysteresis[] = "Hysteresis";
inline constexpr char kThresholdNames[][22] = {
    "Lower Non-Critical", "Lower Critical", "Lower Non-Recoverable",
    "Upper Non-Critical", "Upper Critical", "Upper Non-Recoverable"};
inline constexpr char kSdrRecordSkipped[] = "BMC SDR Record %04x skipped: %s\n";
inline constexpr char kSdrRecordShort[] = "shorter than a full sensor record";
inline constexpr char kSdrRecordLong[] = "longer than a full sensor record";
inline constexpr char kSdrIdPastEnd[] =
    "its ID string runs past the record's end";
inline constexpr char kSdrSensorTwice[] = "it names a sensor listed before";
inline constexpr char kSensorsCounted[] =
    "BMC sensors: %d carried; not carried: %d of other controllers, %d with "
    "nothing settable, %d records that are no full sensor records\n";
inline constexpr char kSdrNotRead[] = "\n%s not read: %s (answer: %s)\n";
inline constexpr char kSensorGone[] =
    "\n%s not written: the sensor records after the flash have none of "
    "it\n";
inline constexpr char kThresholdNotReadable[] = "not readable";
inline constexpr char kSensorNotSettable[] =
    "\n%s %s not written: the sensor's record after the flash does not say "
    "that they are settable\n";
inline constexpr char kShowThreshold[] = "%s%s %s";
inline constexpr char kShowHysteresis[] =
    "positive-going %s, negative-going %s";
inline constexpr char kNameSensorPart[] = "%s %s";

}  // namespace pelkin::text
