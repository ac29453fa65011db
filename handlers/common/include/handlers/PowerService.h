// The agent's power service as the power action handler sees it: a class of the agent, outside the
// task-handler library, reached through COM. The handler calls two operations of its interface by
// slot; the slots around them are the agent's own and are listed here only to keep the layout.
#pragma once

#include "windows.h"

// {43043A36-0302-4375-8086-F7DD368DCADC}
inline constexpr CLSID CLSID_QamPowerService = {0x43043A36, 0x0302, 0x4375, {0x80, 0x86, 0xF7, 0xDD, 0x36, 0x8D, 0xCA, 0xDC}};
// {5C1F21BF-99A1-4317-94F6-84319CA15116}
inline constexpr IID IID_IQamPowerService = {0x5C1F21BF, 0x99A1, 0x4317, {0x94, 0xF6, 0x84, 0x31, 0x9C, 0xA1, 0x51, 0x16}};

// The answer of PerformPowerAction when only a pending reboot was to be acted on and none is pending.
inline constexpr HRESULT QAM_E_NO_PENDING_REBOOT = static_cast<HRESULT>(0x8FA30004);
// The bit of GetPowerActionState's flag word that says the power action initiated earlier has not
// started yet.
inline constexpr ULONG QAM_POWER_ACTION_NOT_STARTED = 0x1;

// The slots of the agent's other operations, by number: X(n) for each.
#define QAM_POWER_SERVICE_SLOTS_BEFORE_STATE(X) \
    X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) \
    X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) \
    X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) \
    X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(50) X(51) X(52) X(53) X(54) \
    X(55) X(56) X(57) X(58) X(59) X(60) X(61) X(62) X(63) X(64) X(65)
#define QAM_POWER_SERVICE_SLOTS_BEFORE_ACTION(X) \
    X(67) X(68) X(69) X(70) X(71) X(72) X(73) X(74) X(75) X(76) X(77) X(78) \
    X(79) X(80) X(81) X(82) X(83) X(84) X(85) X(86) X(87)

#define QAM_POWER_SERVICE_DECLARE_SLOT(n) STDMETHOD(Reserved##n)() PURE;

interface IQamPowerService : public IDispatch {
    QAM_POWER_SERVICE_SLOTS_BEFORE_STATE(QAM_POWER_SERVICE_DECLARE_SLOT)
    // slot 66: `reserved` is empty on the way in and cleared by the caller afterwards; `flags`
    // receives QAM_POWER_ACTION_NOT_STARTED while the last power action initiated waits to start.
    STDMETHOD(GetPowerActionState)(VARIANT* reserved, ULONG* flags) PURE;
    QAM_POWER_SERVICE_SLOTS_BEFORE_ACTION(QAM_POWER_SERVICE_DECLARE_SLOT)
    // slot 88: initiates the power action that the XML element "powerAction" describes. S_OK once
    // initiated; QAM_E_NO_PENDING_REBOOT when nothing had to be done; any other failure code when
    // the action failed.
    STDMETHOD(PerformPowerAction)(BSTR powerActionXml) PURE;
};

#undef QAM_POWER_SERVICE_DECLARE_SLOT
