#pragma once
// The constants of the Tabular Data Stream protocol (TDS 7.1 to 7.4) that
// this server speaks, and the fault a malformed message raises. A
// ProtocolError costs the peer its connection, nothing more.

#include <cstdint>
#include <stdexcept>

namespace quill::tds {

class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Packet types (the first byte of every packet header).
enum PacketType : uint8_t {
  kPacketSqlBatch = 0x01,
  kPacketRpc = 0x03,
  kPacketReply = 0x04,
  kPacketAttention = 0x06,
  kPacketBulkLoad = 0x07,
  kPacketTransaction = 0x0E,
  kPacketLogin7 = 0x10,
  kPacketSspi = 0x11,
  kPacketPrelogin = 0x12,
};

// Packet status bits.
inline constexpr uint8_t kStatusEndOfMessage = 0x01;
inline constexpr uint8_t kStatusIgnore = 0x02;
inline constexpr uint8_t kStatusResetConnection = 0x08;
inline constexpr uint8_t kStatusResetKeepTransaction = 0x10;

inline constexpr size_t kHeaderSize = 8;
// Packet sizes a client may negotiate; before login packets are this size.
inline constexpr uint32_t kMinPacketSize = 512;
inline constexpr uint32_t kMaxPacketSize = 32767;
inline constexpr uint32_t kPreLoginPacketSize = 4096;

// TDS versions as LOGIN7 and LOGINACK carry them.
inline constexpr uint32_t kTds71 = 0x71000001;
inline constexpr uint32_t kTds72 = 0x72090002;
inline constexpr uint32_t kTds73A = 0x730A0003;
inline constexpr uint32_t kTds73B = 0x730B0003;
inline constexpr uint32_t kTds74 = 0x74000004;

// PRELOGIN options and encryption values.
enum PreloginOption : uint8_t {
  kPreloginVersion = 0x00,
  kPreloginEncryption = 0x01,
  kPreloginInstance = 0x02,
  kPreloginThreadId = 0x03,
  kPreloginMars = 0x04,
  kPreloginTraceId = 0x05,
  kPreloginFedAuth = 0x06,
  kPreloginNonce = 0x07,
  kPreloginTerminator = 0xFF,
};
enum Encryption : uint8_t { kEncryptOff = 0, kEncryptOn = 1, kEncryptNotSupported = 2, kEncryptRequired = 3 };

// Tokens of the response stream.
enum Token : uint8_t {
  kTokenReturnStatus = 0x79,
  kTokenColMetadata = 0x81,
  kTokenError = 0xAA,
  kTokenInfo = 0xAB,
  kTokenTabName = 0xA4,
  kTokenColInfo = 0xA5,
  kTokenReturnValue = 0xAC,
  kTokenLoginAck = 0xAD,
  kTokenFeatureExtAck = 0xAE,
  kTokenRow = 0xD1,
  kTokenNbcRow = 0xD2,
  kTokenEnvChange = 0xE3,
  kTokenDone = 0xFD,
  kTokenDoneProc = 0xFE,
  kTokenDoneInProc = 0xFF,
};

// DONE status bits.
inline constexpr uint16_t kDoneFinal = 0x0000;
inline constexpr uint16_t kDoneMore = 0x0001;
inline constexpr uint16_t kDoneError = 0x0002;
inline constexpr uint16_t kDoneInTransaction = 0x0004;
inline constexpr uint16_t kDoneCount = 0x0010;
inline constexpr uint16_t kDoneAttention = 0x0020;
inline constexpr uint16_t kDoneServerError = 0x0100;

// ENVCHANGE types.
enum EnvChange : uint8_t {
  kEnvDatabase = 1,
  kEnvLanguage = 2,
  kEnvPacketSize = 4,
  kEnvCollation = 7,
  kEnvBeginTransaction = 8,
  kEnvCommitTransaction = 9,
  kEnvRollbackTransaction = 10,
  kEnvResetConnection = 18,
};

// Data types (TYPE_INFO's first byte).
enum DataType : uint8_t {
  kTypeNull = 0x1F,
  kTypeImage = 0x22,
  kTypeText = 0x23,
  kTypeGuid = 0x24,
  kTypeVarBinary = 0x25,
  kTypeIntN = 0x26,
  kTypeVarChar = 0x27,
  kTypeBinary = 0x2D,
  kTypeChar = 0x2F,
  kTypeInt1 = 0x30,
  kTypeBit = 0x32,
  kTypeInt2 = 0x34,
  kTypeInt4 = 0x38,
  kTypeDateTime4 = 0x3A,
  kTypeFloat4 = 0x3B,
  kTypeMoney = 0x3C,
  kTypeDateTime = 0x3D,
  kTypeFloat8 = 0x3E,
  kTypeNText = 0x63,
  kTypeNVarCharLegacy = 0x67,
  kTypeBitN = 0x68,
  kTypeDecimalLegacy = 0x37,
  kTypeNumericLegacy = 0x3F,
  kTypeDecimalN = 0x6A,
  kTypeNumericN = 0x6C,
  kTypeFloatN = 0x6D,
  kTypeMoneyN = 0x6E,
  kTypeDateTimeN = 0x6F,
  kTypeMoney4 = 0x7A,
  kTypeInt8 = 0x7F,
  kTypeBigVarBinary = 0xA5,
  kTypeBigVarChar = 0xA7,
  kTypeBigBinary = 0xAD,
  kTypeBigChar = 0xAF,
  kTypeNVarChar = 0xE7,
  kTypeNChar = 0xEF,
  kTypeDateN = 0x28,
  kTypeTimeN = 0x29,
  kTypeDateTime2N = 0x2A,
  kTypeDateTimeOffsetN = 0x2B,
  kTypeXml = 0xF1,
  kTypeUdt = 0xF0,
  kTypeSqlVariant = 0x62,
};

// The maximum length that marks a (max) type sent in PLP chunks.
inline constexpr uint16_t kPlpMarker = 0xFFFF;
inline constexpr uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;
inline constexpr uint64_t kPlpUnknownLength = 0xFFFFFFFFFFFFFFFEull;

// Procedures an RPC request may name by number.
enum SpecialProcedure : uint16_t {
  kProcCursor = 1,
  kProcExecuteSql = 10,
  kProcPrepare = 11,
  kProcExecute = 12,
  kProcPrepExec = 13,
  kProcPrepExecRpc = 14,
  kProcUnprepare = 15,
};

// RPC parameter status bits.
inline constexpr uint8_t kParamByRef = 0x01;
inline constexpr uint8_t kParamDefault = 0x02;

// Transaction manager request types.
enum TransactionRequest : uint16_t {
  kTmGetDtcAddress = 0,
  kTmPropagate = 1,
  kTmBegin = 5,
  kTmPromote = 6,
  kTmCommit = 7,
  kTmRollback = 8,
  kTmSave = 9,
};

}  // namespace quill::tds
