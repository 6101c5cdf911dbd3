// libFuzzer target: the card's product.id as the download worker reads it, through
// CardLayout on a card folder, for a product of a known lake group. Whatever the
// card holds, reading it must not crash, leak or hit undefined behaviour.
#include "download/CardLayout.h"
#include "model/Parser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One card folder for the whole run, with "Shoalmap", so that the group rule
    // reads product.id.
    static QTemporaryDir card;
    static const bool prepared =
        card.isValid() && QDir(card.path()).mkpath(QStringLiteral("Shoalmap"));
    if (!prepared)
        return 0;
    const CardLayout layout(card.path() + QLatin1Char('/'));
    {
        QFile file(layout.productIdPath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    user_ptr user(new UserDetails);
    const Parser parser({user});
    ProductDetails product;
    product.LakeGroupID = QStringLiteral("NORTH-ARROWHEAD");
    product.product_layer_id = QStringLiteral("QF-NA-MERROW-2D");
    product.layer_type = QStringLiteral("2D");
    (void)layout.readProductId(parser);
    (void)layout.check(product, parser);
    return 0;
}
