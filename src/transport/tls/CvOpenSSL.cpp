/*
 * Turns this thread's OpenSSL error queue into one semicolon-separated text, emptying the queue.
 */
#include "transport/tls/CvOpenSSL.h"

namespace cvssl {

std::string DrainErrors() {
  std::string text;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

}  // namespace cvssl
