#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;
struct UserDetails;

// Starts the stand-in services (mapvale-services) for one test: on a free port,
// with a fresh state folder, optionally over TLS and with the control interface,
// and stops them again (also when the test fails). The control helpers talk to
// "/_control/" of the running services.
class ServiceFixture
{
public:
    struct Options
    {
        QString dataDir; // empty: the demo data set
        bool tls = false; // serve HTTPS with a throw-away CA (scripts/make-test-certs)
        bool faults = true; // enable /_control/
        int sessionTtlSeconds = 0; // 0: no expiry
        QStringList extraArgs;
        // Accounts (as catalogue.json describes them) added to the demo data set's
        // for this run; only without dataDir.
        QJsonArray extraAccounts;
    };

    // The demo accounts; the passwords are plain (sign in with their digest).
    static const QString ownerEmail;
    static const QString ownerPassword;
    static const QString distributorEmail;
    static const QString distributorPassword;

    ServiceFixture();
    ~ServiceFixture(); // stops the server
    ServiceFixture(const ServiceFixture &) = delete;
    ServiceFixture &operator=(const ServiceFixture &) = delete;

    // Starts the services and waits until they answer; false (with a qWarning)
    // on failure.
    bool start(const Options &options);
    bool start() { return start(Options()); }
    void stop();
    bool isRunning() const;

    QString baseUrl() const; // "http://127.0.0.1:PORT" or "https://localhost:PORT"
    QString caCertificatePath() const; // the CA that signed the TLS certificate
    QString stateDir() const; // uploads land under stateDir() + "/uploads/"
    qint64 processId() const; // of the running services, 0 when none

    // Points a user record at the services: storeApiUrl = base + "/apis/",
    // stampUrl = base, stampApiUrl = uploadApiUrl = base + "/v004/",
    // updateFeedUrl = base + "/versions.xml".
    void configureUser(UserDetails &user) const;

    bool armFault(const QJsonObject &fault);
    bool clearFaults();
    QJsonArray requestLog() const;
    bool clearRequestLog();
    QJsonObject catalogueState() const;

    // Writes "store.accessPt" and "stamp.accessPt" pointing at the services into
    // `folder`.
    bool writeAccessPointFiles(const QString &folder) const;

private:
    struct Reply
    {
        int status = 0;
        QByteArray body;
    };
    Reply control(const char *method, const QString &path,
                  const QByteArray &body = QByteArray()) const;
    bool makeCertificates();
    bool writeDemoWithAccounts(const QJsonArray &accounts);

    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QTemporaryDir> m_state;
    std::unique_ptr<QTemporaryDir> m_certificates;
    std::unique_ptr<QTemporaryDir> m_data; // the demo data set with extra accounts
    QString m_baseUrl;
};
