#pragma once
// Bounds-checked readers and writers of the SSH wire encodings (RFC 4251 section 5): byte, boolean,
// uint32, uint64, string, mpint, name-list. Every read that would pass the end throws
// ECvSSHError(SSH_ERR_INVALID_PACKET); nothing is ever read past the bytes given.
// Memory holding packets is wiped when released (TKvSecureBytes), since payloads carry passwords
// and key material.

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

template <class T>
struct TKvWipingAllocator {
  using value_type = T;
  TKvWipingAllocator() = default;
  template <class U>
  TKvWipingAllocator(const TKvWipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const TKvWipingAllocator<U>&) const {
    return true;
  }
};

using TKvBytes = std::vector<uint8_t>;
// Buffer whose memory is cleansed on every release (also when it grows).
using TKvSecureBytes = std::vector<uint8_t, TKvWipingAllocator<uint8_t>>;
// String whose memory is cleansed on release; for passwords and similar.
using TKvSecureString = std::basic_string<char, std::char_traits<char>, TKvWipingAllocator<char>>;

// A view of bytes; what GetString returns (valid while the reader's bytes are).
struct TKvByteView {
  const uint8_t* Data = nullptr;
  std::size_t Size = 0;
  std::string_view Str() const { return {reinterpret_cast<const char*>(Data), Size}; }
  TKvBytes Bytes() const { return TKvBytes(Data, Data + Size); }
};

class TCvSSHWriter {
public:
  void PutByte(uint8_t v) { FData.push_back(v); }
  void PutBool(bool v) { FData.push_back(v ? 1 : 0); }
  void PutUInt32(uint32_t v);
  void PutUInt64(uint64_t v);
  void PutRaw(const void* data, std::size_t size);
  void PutString(const void* data, std::size_t size);
  void PutString(std::string_view s) { PutString(s.data(), s.size()); }
  template <class V>
  void PutBlob(const V& v) {
    PutString(v.data(), v.size());
  }
  // Comma-separated name-list from names.
  void PutNameList(const std::vector<std::string>& names);
  // mpint of an unsigned big-endian magnitude (leading zeros dropped, 0x00 added when the top bit is set).
  void PutMPIntUnsigned(const uint8_t* magnitude, std::size_t size);

  const TKvSecureBytes& Data() const { return FData; }
  TKvSecureBytes& Data() { return FData; }
  std::size_t Size() const { return FData.size(); }

private:
  TKvSecureBytes FData;  // bytes written so far
};

class TCvSSHReader {
public:
  TCvSSHReader(const uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
  template <class V>
  explicit TCvSSHReader(const V& v) : FData(v.data()), FSize(v.size()) {}

  uint8_t GetByte();
  bool GetBool() { return GetByte() != 0; }
  uint32_t GetUInt32();
  uint64_t GetUInt64();
  TKvByteView GetString();
  // String no longer than maxSize; longer ones are malformed.
  TKvByteView GetString(std::size_t maxSize);
  std::vector<std::string> GetNameList();
  // mpint as unsigned magnitude (leading zeros stripped); negative values are malformed.
  TKvByteView GetMPIntUnsigned();
  TKvByteView GetRaw(std::size_t size);

  std::size_t Remaining() const { return FSize - FPos; }
  bool AtEnd() const { return FPos == FSize; }
  // Throws unless every byte was consumed.
  void ExpectEnd() const;

private:
  void Need(std::size_t n) const;

  const uint8_t* FData;  // first byte
  std::size_t FSize;     // number of bytes
  std::size_t FPos = 0;  // next byte to read
};

std::vector<std::string> SplitNameList(std::string_view list);
std::string JoinNameList(const std::vector<std::string>& names);
