/*
 * Defines one-byte enumerations with explicit values, and structs that list their fields for
 * serialization through someip_members. Enumerator values and the order inside each std::tie are a
 * contract with the peer: changing either changes what the other side reads, even though the code
 * still compiles.
 */
#pragma once

// Data types shared by the diagnostic manager's service interfaces.

#include <cstdint>
#include <string>
#include <tuple>

namespace oz::dm::types {

// A UDS negative response code.
enum class UDSResponseCodeType : std::uint8_t {
    // In a UDS negative response the code follows 0x7F and the rejected service: 7F 22 31 rejects
    // service 0x22 with kRequestOutOfRange. No enumerator is 0, so a zero-initialised value
    // matches none of them.
    kGeneralReject = 0x10,
    kServiceNotSupported = 0x11,
    kSubfunctionNotSupported = 0x12,
    kIncorrectMessageLengthOrInvalidFormat = 0x13,
    kBusyRepeatRequest = 0x21,
    kConditionsNotCorrect = 0x22,
    kRequestSequenceError = 0x24,
    kRequestOutOfRange = 0x31,
    kSecurityAccessDenied = 0x33,
    kInvalidKey = 0x35,
    kExceedNumberOfAttempts = 0x36,
    kRequiredTimeDelayNotExpired = 0x37,
    kGeneralProgrammingFailure = 0x72,
};

// In values 0 to 3, bit 1 marks a negative response and bit 0 a failed one: 3 is 2 + 1, negative
// and not OK. The pattern ends there, so compare with the enumerators from 4 on.
enum class ConfirmationStatusType : std::uint8_t {
    kResPosOk = 0,
    kResPosNotOk = 1,
    kResNegOk = 2,
    kResNegNotOk = 3,
    kResPosSuppressed = 4,
    kResNegSuppressed = 5,
    kCanceled = 6,
    kNoProcessingNoResponse = 7,
};

// Valid is 0, so a test for non-zero reads the wrong way round; compare with the enumerator.
enum class KeyCompareResultType : std::uint8_t {
    kKeyValid = 0,
    kKeyInvalid = 1,
};

enum class InitMonitorReasonType : std::uint8_t {
    kClear = 0,
    kRestart = 1,
    kReenabled = 2,
    kDisabled = 3,
};

enum class MonitorActionType : std::uint8_t {
    kPassed = 0,
    kFailed = 1,
    kPrepassed = 2,
    kPrefailed = 3,
    kFdcThresholdReached = 4,
    kResetTestFailed = 5,
    kFreezeDebouncing = 6,
    kResetDebouncing = 7,
};

enum class DTCFormatType : std::uint8_t {
    kDTCFormatOBD = 0,
    kDTCFormatUDS = 1,
    kDTCFormatJ1939 = 2,
};

// On is 0, the reverse of a boolean, and is also what a zero-initialised value means.
enum class ControlDtcStatusType : std::uint8_t {
    kDTCSettingOn = 0,
    kDTCSettingOff = 1,
};

enum class IndicatorStatusType : std::uint8_t {
    kOff = 0,
    kContinuous = 1,
    kBlinking = 2,
    kBlinkingContinuous = 3,
    kSlowFlash = 4,
    kFastFlash = 5,
    kOnDemand = 6,
    kShort = 7,
};

// On the wire: protocol kind, target address, source address.
struct DiagnosticConversationIdentifierType {
    std::uint8_t protocol_kind{};
    std::uint16_t target_address{};
    std::uint16_t source_address{};

    template <typename Self>
    static auto someip_members(Self& self)
    {
        // The tuple holds references into self, const ones for a const object, so one function
        // serves both reading and filling. It must not outlive self.
        return std::tie(self.protocol_kind, self.target_address, self.source_address);
    }
    // The defaulted comparison takes in a new field by itself; someip_members does not and must be
    // extended by hand.
    friend bool operator==(const DiagnosticConversationIdentifierType&,
                           const DiagnosticConversationIdentifierType&) = default;
};

struct DiagnosticConversationStatusType {
    // True while the conversation neither processes a request nor keeps a
    // non-default session.
    bool inactive{true};
    std::string session;
    std::string security_level;

    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.inactive, self.session, self.security_level);
    }
    friend bool operator==(const DiagnosticConversationStatusType&, const DiagnosticConversationStatusType&) = default;
};

struct DTCStatusChangedType {
    std::uint32_t dtc{};
    // The exclusive or of the two status bytes gives the bits that changed: 0x08 to 0x09 gives
    // 0x01.
    std::uint8_t old_status{};
    std::uint8_t new_status{};

    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.dtc, self.old_status, self.new_status);
    }
    friend bool operator==(const DTCStatusChangedType&, const DTCStatusChangedType&) = default;
};

} // namespace oz::dm::types
