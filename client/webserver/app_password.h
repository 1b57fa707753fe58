#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The transport form in which the client core hands the service password to the webserver on its
// command line ("--app-password="), so the password is not there in clear: the encoder writes some
// characters twice, shifts some bytes of the doubled text by one and encodes the result in Base64;
// the webserver's decoder undoes the steps in place. Both use the tables below.
namespace app_password {

// Positions of the plain text whose character the encoder writes twice (ascending).
constexpr uint8_t doubledPositions[] = {1, 2, 4, 7, 9, 10, 12};

// Positions of the doubled text that the encoder shifts, and by how much; the decoder shifts back.
struct Shift {
    uint8_t position;
    int8_t delta;
};
constexpr Shift shifts[] = {{0, 1},   {3, -1},  {5, 1},   {8, -1},  {13, 1},
                            {17, -1}, {21, 1},  {26, -1}, {30, 1},  {35, -1}};

// The transport form of a plain password.
std::string Encode(const char* plain);
// Turns a transport form back into the plain password, in place (the result is never longer);
// false, with the text emptied, when it is not valid Base64.
bool Decode(char* text);

} // namespace app_password
