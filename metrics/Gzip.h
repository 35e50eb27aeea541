#pragma once

#include <string>
#include <string_view>

// `text` as a gzip stream (RFC 1952), at zlib's fastest level: a scrape page is repetitive
// enough that it still shrinks about twenty times, for a few milliseconds per megabyte.
std::string Gzip(std::string_view text);

// Whether an Accept-Encoding header takes gzip: named (or "*") with a weight above zero.
bool AcceptsGzip(std::string_view acceptEncoding);
