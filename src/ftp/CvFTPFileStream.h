#pragma once
// A standard stream over a file-system adapter stream, so that the client's stream transfers
// (Receive, Send) read and write local files opened through the adapter.

#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

#include "transport/CvFileSystemAdapter.h"

class TCvAdapterStreamBuf : public std::streambuf {
public:
  explicit TCvAdapterStreamBuf(std::unique_ptr<TCvStream> stream) : FStream(std::move(stream)), FGet(65536) {}

protected:
  int_type underflow() override {
    std::int64_t n = FStream->Read(FGet.data(), static_cast<std::int64_t>(FGet.size()));
    if (n <= 0) return traits_type::eof();
    setg(FGet.data(), FGet.data(), FGet.data() + n);
    return traits_type::to_int_type(FGet[0]);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    DropReadAhead();
    FStream->Write(s, n);
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    DropReadAhead();
    FStream->Write(&ch, 1);
    return c;
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (dir == std::ios_base::cur) off -= egptr() - gptr();  // the adapter is ahead by the read-ahead
    setg(nullptr, nullptr, nullptr);
    TKvSeekOrigin origin = dir == std::ios_base::beg   ? TKvSeekOrigin::soBeginning
                           : dir == std::ios_base::cur ? TKvSeekOrigin::soCurrent
                                                       : TKvSeekOrigin::soEnd;
    return pos_type(FStream->Seek(off, origin));
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

private:
  void DropReadAhead() {
    if (gptr() != egptr()) FStream->Seek(-(egptr() - gptr()), TKvSeekOrigin::soCurrent);
    setg(nullptr, nullptr, nullptr);
  }

  std::unique_ptr<TCvStream> FStream;
  std::vector<char> FGet;  // read-ahead buffer
};

// The stream object a transfer uses; errors of the adapter stream pass through as exceptions.
class TCvAdapterIOStream : public std::iostream {
public:
  explicit TCvAdapterIOStream(std::unique_ptr<TCvStream> stream) : std::iostream(nullptr), FBuf(std::move(stream)) {
    rdbuf(&FBuf);
    exceptions(std::ios::badbit);  // the adapter's own error reaches the caller
  }

private:
  TCvAdapterStreamBuf FBuf;
};
