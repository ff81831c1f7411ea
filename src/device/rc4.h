// The stream cipher of the sensors' configuration record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvd {

// XORs `data` in place with the RC4 keystream of `key`, from its first byte.
// Enciphering and deciphering are the same operation.
void rc4Apply(const std::uint8_t* key, std::size_t keyLength, std::uint8_t* data, std::size_t length);

}  // namespace qvd
