// libFuzzer target: every JSON reading operation of the reply parser on one input.
// The parser never reports errors; whatever the bytes are, each operation must
// return without a crash, a leak or undefined behaviour.
#include "model/Parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));

    // A fresh user per input: readProducts() appends, and inputs must not depend
    // on each other.
    user_ptr user(new UserDetails);
    Parser parser({user});

    (void)parser.errorMessage(body);
    parser.readLogin(body);
    // The products first, so that readLayers() finds layers to fill in.
    parser.readProducts(body);
    parser.readLayers(body);
    (void)parser.readPlotterModels(body);
    (void)parser.readPermit(body);
    product_ptr product(new ProductDetails);
    for (int layout : {1, 2}) {
        parser.setMediaLayout(layout);
        product->properties.MediaLayout = 2;
        parser.readProductFiles(product, body);
    }
    for (const product_ptr &purchased : user->products)
        parser.readProductFiles(purchased, body);
    (void)parser.readAppInfo(body);
    (void)parser.readLakeNames(body);
    (void)parser.readLayerProperties(body);
    return 0;
}
