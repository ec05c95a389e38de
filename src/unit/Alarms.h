// The alarm codes the module raises itself, with the texts that go with them, in one table.
// Machine alarms keep the machine's own numbers (9000 to 9899).
#pragma once

namespace zv {

// --- the machine and its connection ---
// A machine message whose number is not a number, and an error reply whose code is not one.
inline constexpr int kMachineMessageNotANumber = 9000;
inline constexpr int kErrorCodeNotANumber = 9003;
inline constexpr int kAlarmFailedToInitialize = 9005;
inline constexpr const char* kFailedToInitializeText = "Failed to initialize";
inline constexpr int kAlarmPowerFailure = 9007;
inline constexpr const char* kPowerFailureText = "Power Failure";
inline constexpr int kAlarmSocketError = 9008;
inline constexpr const char* kSocketErrorText = "Socket error";
inline constexpr int kAlarmJobEndedWhileDisconnected = 9135;
inline constexpr const char* kJobEndedWhileDisconnectedText = "Job ended while disconnected";

// --- the process cycle and its job handling ---
inline constexpr int kAlarmUnprocessedCommand = 9001;
inline constexpr int kAlarmBadPalletClamp = 9004;
inline constexpr const char* kBadPalletClampText = "Bad pallet clamp";
// The rotary table library answered "Control error" while the table turned.
inline constexpr int kAlarmRotaryTable = 9010;
inline constexpr const char* kRotaryTableErrorText = "Rotary table error";
// The rotary table library cannot turn the table: it has no "IndexTable".
inline constexpr int kAlarmIndexTableMissing = 9011;
inline constexpr const char* kIndexTableMissingText = "IndexTable not exported";
inline constexpr int kAlarmFileMissingAtSelection = 9014;
inline constexpr int kAlarmRobotLeftTooSoon = 9016;
inline constexpr int kAlarmFileMissingAtTransfer = 9018;
inline constexpr const char* kJobFileMissingText = "Job file missing";
inline constexpr int kAlarmShutdownAbort = 9025;
inline constexpr const char* kShutdownAbortText = "Job aborted at ORV shutdown";
inline constexpr int kAlarmPrepareFailed = 9027;
inline constexpr const char* kPrepareFailedText = "Unable to prepare machine for loading";
inline constexpr int kAlarmAbortedByUser = 9028;
inline constexpr const char* kAbortedByUserText = "Job aborted by user";
inline constexpr int kAlarmNoRobotAtUnload = 9029;
inline constexpr int kAlarmCleanUp = 9034;
inline constexpr int kAlarmProbeResults = 9035;
inline constexpr int kAlarmMdcUnreachable = 9050;
inline constexpr int kAlarmRequestStep = 9052;
inline constexpr int kAlarmValueStep = 9054;
inline constexpr int kAlarmStatusStep = 9056;
inline constexpr int kAlarmInitialization = 9102;
inline constexpr int kAlarmDataRequest = 9104;
inline constexpr int kAlarmMachineWait = 9106;
inline constexpr int kAlarmPositionCheck = 9110;
inline constexpr int kAlarmNoRobotAtLoad = 9115;
inline constexpr int kAlarmLoading = 9116;
inline constexpr int kAlarmTransferFailed = 9119;
inline constexpr int kAlarmTransferError = 9120;
inline constexpr int kAlarmTransferIncomplete = 9121;
inline constexpr int kAlarmTransferCheckError = 9122;
inline constexpr int kAlarmIndexRefused = 9125;
inline constexpr int kAlarmIndexError = 9126;
inline constexpr int kAlarmRotaryCheck = 9129;
inline constexpr int kAlarmJobEndNotStored = 9136;
inline constexpr const char* kJobEndNotStoredText = "Job end not stored";
inline constexpr int kAlarmJobDidNotStart = 9141;
inline constexpr int kAlarmJobStartError = 9142;

// Machine alarms keep the machine's numbers, 9000 to 9899.
inline constexpr bool IsMachineAlarm(int code) { return code >= 9000 && code <= 9899; }

}  // namespace zv
