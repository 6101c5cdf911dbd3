// Placeholder so that the libraries link while the client is being written; every
// request fails as if the network were down.
#include "Connections.h"

#include "download/Message.h"

Connections::Connections(QVector<user_ptr> users)
    : m_users(std::move(users))
    , m_parser(new Parser(m_users))
    , m_message(new Message)
{
    connect(this, &Connections::displayMsg, m_message, &Message::showMsg);
}

Connections::~Connections()
{
    delete m_parser;
    delete m_message;
    delete m_cookieJar.data();
}

int Connections::login(QMap<QString, QString>) { return -99; }
int Connections::getProducts() { return 0; }
int Connections::getPlotterModels(PlotterList &out) { out.clear(); return -99; }
int Connections::getLayers() { return 0; }
int Connections::getPermit(product_ptr) { return 0; }
int Connections::getProduct(product_ptr, QByteArray) { return 0; }
int Connections::activate(product_ptr) { return 0; }
QByteArray Connections::getLayerDetails(QStringList) { return QByteArray(); }
int Connections::fetchUpdateFeed() { return 99; }
void Connections::setMediaLayout(int layout) { m_parser->setMediaLayout(layout); }
int Connections::requestUploadAuthentication(QJsonDocument) { return 99; }
int Connections::checkSku(product_ptr, bool) { return 99; }
int Connections::CreateDistributorProducts(QJsonDocument, bool) { return 99; }
QJsonDocument Connections::tokenDocument(const UserDetails &) { return QJsonDocument(); }
QJsonObject Connections::featureObject(const ProductDetails &) { return QJsonObject(); }
QJsonDocument Connections::productDocument(const UserDetails &, const ProductDetails &, bool)
{
    return QJsonDocument();
}
