// The texts in which a secret may come back. A peer that names what it was sent seldom writes it back byte
// for byte: it normalises an address (percent-encoding in either hex case, "+" read as a blank), or it
// writes characters outside ASCII in an encoding the program then reads as U+FFFD or as Latin-1. Every
// redactor takes its forms from here, so a secret is kept out in each of them.
//
// Each reading is applied to the whole secret, never character by character in every combination: a
// password of n characters outside ASCII gives a fixed number of forms, not 2^n.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kora_installer::utils::redfish {

// The secret as typed and percent-decoded; percent-encoded (every character but the unreserved ones, in
// upper- and lower-case hex, a blank as "%20" or "+"); with "+" and blanks read for each other; each
// character outside ASCII as its byte in a single-byte encoding (Latin-1, Windows-1252: "€" as 0x80) and
// as the one U+FFFD the program reads there, as one U+FFFD per byte, as its UTF-8 bytes read as Latin-1,
// and as the lone surrogate escapes ("\udce2") an encoder writes for bytes it could not decode. Each of
// those as it is and JSON-escaped once and twice (a reply quoted in a trace line, or a JSON text inside
// one).
//
// A form the secret only comes to by a reading is left out when it is too weak to tell the secret from the
// program's own words: one character, or nothing but U+FFFD, "?" and blanks. Such a form says nothing of
// the secret ("€" read as U+FFFD could have been any character), while masking it would mask every blank,
// every "??" or every U+FFFD the run writes. The secret as typed and percent-decoded is always a form.
//
// No empty form, none twice; the order is the order above.
std::vector<std::string> secret_forms(std::string_view secret);

// The forms of the user information "user:password" of an address, each reading applied to the user and
// the password alike with the ":" kept between them, as a peer re-encodes an address.
std::vector<std::string> user_info_forms(std::string_view user, std::string_view password);

}  // namespace kora_installer::utils::redfish
