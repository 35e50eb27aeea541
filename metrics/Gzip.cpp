/*
 * Compresses a scrape page into a gzip stream and decides from an Accept-Encoding header whether a
 * client takes one. Gzip builds a new TDeflater, whose constructor opens a zlib stream that its
 * destructor ends, and compresses the whole text in a single call. AcceptsGzip splits the header
 * on commas and uses Weight to read each coding's q parameter.
 */
#include "Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "MetricsError.h"
#include "MetricsTexts.h"

namespace {

// windowBits above 15 ask zlib for the gzip wrapper instead of its own.
constexpr int kGzipWindowBits = 15 + 16;
// zlib's usual memory level, trading memory against speed.
constexpr int kMemoryLevel = 8;

// total_out counts from initialisation, and the stream is finished after one Compress, so Gzip
// makes a fresh deflater per text.
class TDeflater {
 public:
  TDeflater() {
    if (deflateInit2(&FStream, Z_BEST_SPEED, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      throw TMetricsError(DeflateFailedText("deflateInit2"));
    }
  }
  ~TDeflater() { deflateEnd(&FStream); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  std::string Compress(std::string_view text) {
    // deflateBound sizes the worst case for this stream's settings, gzip wrapper included, and the
    // buffer is trimmed to the real length afterwards.
    std::string out(deflateBound(&FStream, static_cast<uLong>(text.size())), '\0');
    // zlib's next_in is declared non-const, but deflate only reads the input.
    FStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    FStream.avail_in = static_cast<uInt>(text.size());
    FStream.next_out = reinterpret_cast<Bytef*>(out.data());
    FStream.avail_out = static_cast<uInt>(out.size());
    // deflateBound leaves room for everything, so one call finishes the stream.
    if (deflate(&FStream, Z_FINISH) != Z_STREAM_END)
      throw TMetricsError(DeflateFailedText("deflate"));
    out.resize(FStream.total_out);
    return out;
  }

 private:
  z_stream FStream{};
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// ASCII comparison that ignores case; the lengths must be equal.
bool SameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The q of "gzip;q=0.5" (1 when not given, 0 when unreadable).
double Weight(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view parameter = Trim(parameters.substr(0, semicolon));
    parameters.remove_prefix(semicolon == std::string_view::npos ? parameters.size()
                                                                 : semicolon + 1);
    // "q=" with nothing after it is not taken as a weight, so the coding keeps its weight of 1.
    // "q=0.5" gives 0.5, and "q=x" gives 0. Only the first q parameter counts, and unlike the
    // Accept parsing, the value is not clamped.
    if (parameter.size() > 2 && SameLetters(parameter.substr(0, 2), "q=")) {
      double weight = 0;
      const std::string_view value = Trim(parameter.substr(2));
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), weight);
      return error == std::errc() && end == value.data() + value.size() ? weight : 0;
    }
  }
  return 1;
}

}  // namespace

std::string Gzip(std::string_view text) {
  return TDeflater().Compress(text);
}

// "*;q=1, gzip;q=0" gives gzip 0 and so false. "*" alone gives true, while an empty header gives
// false. "GZIP" matches because the name is compared ignoring case, and a coding listed twice
// keeps its higher weight.
bool AcceptsGzip(std::string_view acceptEncoding) {
  // An explicit "gzip;q=0" wins over "*".
  std::optional<double> gzip, any;
  while (!acceptEncoding.empty()) {
    const std::size_t comma = acceptEncoding.find(',');
    const std::string_view coding = acceptEncoding.substr(0, comma);
    acceptEncoding.remove_prefix(comma == std::string_view::npos ? acceptEncoding.size()
                                                                 : comma + 1);
    const std::size_t semicolon = coding.find(';');
    const std::string_view name = Trim(coding.substr(0, semicolon));
    const double weight = Weight(
        semicolon == std::string_view::npos ? std::string_view() : coding.substr(semicolon + 1));
    if (SameLetters(name, "gzip")) gzip = std::max(gzip.value_or(0), weight);
    if (name == "*") any = std::max(any.value_or(0), weight);
  }
  return gzip ? *gzip > 0 : any.value_or(0) > 0;
}
