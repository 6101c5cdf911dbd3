// libFuzzer target: the update feed reader. The feed arrives over plain HTTP, so
// its bytes are anybody's; reading them must never crash the application.
#include "model/Parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    user_ptr user(new UserDetails);
    Parser parser({user});
    parser.readUpdateFeed(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
