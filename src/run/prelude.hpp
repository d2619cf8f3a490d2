// The Rust functions every compiled program carries, kept as Rust files in src/run/prelude/ and
// embedded in the library when it is built.
//
// Keeping them as .rs files lets them be read, edited and checked as Rust; the build turns each
// one into a string here, byte for byte, so the program codegen writes is what the files say.
#pragma once

#include <string_view>

namespace tarn::prelude {

// The getter keeps the interpreter's rules, which are libcurl's, where ureq's own differ: ten
// redirects followed from any 3xx with a Location (ureq follows four, from five statuses), the
// body as sent (the manifest leaves out ureq's gzip decoding, which libcurl does not do), a
// body shorter than its Content-Length is a read error (ureq reads a closing connection to its
// end whatever the length said), an informational status is not the answer, and a URL holding
// a space or a control character is refused (ureq would encode or drop it), one without a
// scheme gets libcurl's guess. Messages that are libcurl's in the interpreter are libcurl's
// here too. Bodies of at most 10 MiB, read as lossy UTF-8; 10 seconds to connect and 60 for
// the whole request, redirects included.
extern const std::string_view http_get;
// The native tile codec writes the spaced layout (version 1) at level 9 and reads only that
// layout; it keeps no cache.
extern const std::string_view tiles;

}  // namespace tarn::prelude
