/*
 * Runs the services as a child process for a test and talks to them over HTTP. start() prepares
 * the folders and arguments, launches the process, reads the base address from its first line of
 * output and then polls until a request succeeds. m_baseUrl links the rest: start() sets it,
 * stop() clears it, and the user record, the access point files and the control requests are built
 * from it. Each control helper goes through control(), which opens a new client for every request.
 */
#include "ServiceFixture.h"

#include "model/UserDetails.h"

#include <httplib.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QtGlobal>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The services die with the test process, even when it crashes or is killed
// before the fixture's destructor runs.
class ServicesProcess : public QProcess
{
protected:
    // Runs in the child between fork and exec, so it must keep to plain system calls. The death
    // signal setting outlives the exec. Linux ties it to the thread that forked, so start()
    // belongs on a thread that outlasts the services.
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before the prctl call sends no signal any more; process 1 as parent
        // shows that this happened. _exit skips the exit handlers and destructors copied from the
        // test process.
        if (::getppid() == 1)
            ::_exit(1);
    }
};

// The scheme of baseUrl decides between plain HTTP and TLS. With TLS the fixture's own CA has to
// be given, as the system does not know it. The timeouts are in seconds.
std::unique_ptr<httplib::Client> clientFor(const QString &baseUrl, const QString &caPath)
{
    auto client = std::make_unique<httplib::Client>(baseUrl.toStdString());
    if (!caPath.isEmpty())
        client->set_ca_cert_path(QFile::encodeName(caPath).toStdString());
    client->set_connection_timeout(5);
    client->set_read_timeout(30);
    client->set_write_timeout(30);
    return client;
}

} // namespace

const QString ServiceFixture::ownerEmail = QStringLiteral("owner@demo.quillfin.example");
const QString ServiceFixture::ownerPassword = QStringLiteral("Harbour-Light-42");
const QString ServiceFixture::distributorEmail =
    QStringLiteral("distributor@demo.quillfin.example");
const QString ServiceFixture::distributorPassword = QStringLiteral("Tackle-Box-17");

ServiceFixture::ServiceFixture() = default;

ServiceFixture::~ServiceFixture()
{
    // The services end here, before the member destructors delete the temporary folders they work
    // in.
    stop();
}

bool ServiceFixture::makeCertificates()
{
    m_certificates = std::make_unique<QTemporaryDir>();
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral(MAPVALE_MAKE_TEST_CERTS), {m_certificates->path()});
    // Three different failures: the script did not start or ran over 60 seconds, it crashed, or it
    // returned a non-zero code.
    if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit
        || script.exitCode() != 0) {
        qWarning("ServiceFixture: scripts/make-test-certs failed");
        return false;
    }
    return true;
}

bool ServiceFixture::writeDemoWithAccounts(const QJsonArray &accounts)
{
    QFile demo(qEnvironmentVariable("MAPVALE_SOURCE_DIR")
               + QStringLiteral("/services/demo/catalogue.json"));
    if (!demo.open(QIODevice::ReadOnly))
        return false;
    QJsonObject catalogue = QJsonDocument::fromJson(demo.readAll()).object();
    QJsonArray all = catalogue.value(QStringLiteral("accounts")).toArray();
    // The added accounts follow the demo ones, so the demo accounts keep their places; the rest of
    // the catalogue is copied unchanged.
    for (const QJsonValue &account : accounts)
        all.append(account);
    catalogue.insert(QStringLiteral("accounts"), all);
    // Held as a member because the services are given this path and the folder is deleted with the
    // object.
    m_data = std::make_unique<QTemporaryDir>();
    QFile copy(QDir(m_data->path()).filePath(QStringLiteral("catalogue.json")));
    return m_data->isValid() && copy.open(QIODevice::WriteOnly)
           && copy.write(QJsonDocument(catalogue).toJson()) > 0;
}

bool ServiceFixture::start(const Options &options)
{
    // Makes a second start() a restart. The old process has to be gone before its state folder is
    // replaced below.
    stop();
    // stop() leaves this folder alone, so a test can still look at uploads after stopping; the
    // next start() deletes it.
    m_state = std::make_unique<QTemporaryDir>();
    if (!m_state->isValid()) {
        qWarning("ServiceFixture: cannot create a state folder");
        return false;
    }
    // Port 0 lets the system pick a free port, which is why the address has to be read back from
    // the output.
    QStringList arguments {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state"),
                           m_state->path()};
    if (!options.dataDir.isEmpty())
        arguments << QStringLiteral("--data") << options.dataDir;
    if (!options.extraAccounts.isEmpty()) {
        // Both options end up as a --data argument, so extra accounts together with a dataDir are
        // refused.
        if (!options.dataDir.isEmpty() || !writeDemoWithAccounts(options.extraAccounts)) {
            qWarning("ServiceFixture: cannot add the extra accounts to the demo data set");
            return false;
        }
        arguments << QStringLiteral("--data") << m_data->path();
    }
    if (options.faults)
        arguments << QStringLiteral("--faults");
    if (options.sessionTtlSeconds > 0)
        arguments << QStringLiteral("--session-ttl") << QString::number(options.sessionTtlSeconds);
    if (options.tls) {
        if (!makeCertificates())
            return false;
        arguments << QStringLiteral("--tls-cert")
                  << QDir(m_certificates->path()).filePath(QStringLiteral("server.pem"))
                  << QStringLiteral("--tls-key")
                  << QDir(m_certificates->path()).filePath(QStringLiteral("server.key"));
    } else {
        // Drops the certificates of an earlier TLS run, so that caCertificatePath() is empty and
        // the client below gets no CA.
        m_certificates.reset();
    }
    arguments << options.extraArgs;

    m_process = std::make_unique<ServicesProcess>();
    // Only the error output is passed through to the test's own; standard output stays readable
    // here for the address line.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral(MAPVALE_SERVICES_BINARY), arguments);
    if (!m_process->waitForStarted(10000)) {
        qWarning("ServiceFixture: cannot start %s: %s", MAPVALE_SERVICES_BINARY,
                 qPrintable(m_process->errorString()));
        m_process.reset();
        return false;
    }

    // The first output line is the base address. Preparing a large data set can
    // take a while.
    QDeadlineTimer deadline(120000);
    // Output may arrive in pieces, so the loop goes on until a whole line is there.
    while (!m_process->canReadLine()) {
        if (m_process->state() != QProcess::Running
            || !m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))
            || deadline.hasExpired()) {
            // The process may have printed its line just before it ended or the time ran out; a
            // complete line still counts.
            if (m_process->canReadLine())
                break;
            // The exit code has to be read before stop(), which destroys the process object.
            qWarning("ServiceFixture: the services did not report their address (exit code %d)",
                     m_process->exitCode());
            stop();
            return false;
        }
    }
    m_baseUrl = QString::fromUtf8(m_process->readLine()).trimmed();

    // They listen before they print; make sure they answer.
    const auto client = clientFor(m_baseUrl, caCertificatePath());
    // A refused connection or another status is simply tried again after 20 ms. The deadline is
    // looked at between attempts, so a slow attempt can run past it.
    for (QDeadlineTimer ready(20000); !ready.hasExpired(); QThread::msleep(20)) {
        const httplib::Result result = client->Get("/versions.xml");
        if (result && result->status == 200)
            return true;
    }
    qWarning("ServiceFixture: the services at %s do not answer", qPrintable(m_baseUrl));
    stop();
    return false;
}

void ServiceFixture::stop()
{
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            // Asks first and waits up to 10 seconds, so the services can shut down in order;
            // kill() is for a process that does not react.
            m_process->terminate();
            if (!m_process->waitForFinished(10000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
    }
    // With no address, control() returns at once without trying to connect.
    m_baseUrl.clear();
}

bool ServiceFixture::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString ServiceFixture::baseUrl() const
{
    return m_baseUrl;
}

QString ServiceFixture::caCertificatePath() const
{
    return m_certificates ? QDir(m_certificates->path()).filePath(QStringLiteral("ca.pem"))
                          : QString();
}

QString ServiceFixture::stateDir() const
{
    return m_state ? m_state->path() : QString();
}

qint64 ServiceFixture::processId() const
{
    // Goes through isRunning(), so a process that has ended by itself also gives 0.
    return isRunning() ? m_process->processId() : 0;
}

void ServiceFixture::configureUser(UserDetails &user) const
{
    // Call this after a successful start(); with an empty base the record would hold bare paths
    // such as "/apis/". A restart can change the port, so the record must then be filled again.
    user.storeApiUrl = m_baseUrl + QStringLiteral("/apis/");
    user.stampUrl = m_baseUrl;
    user.stampApiUrl = m_baseUrl + QStringLiteral("/v004/");
    user.uploadApiUrl = user.stampApiUrl;
    user.updateFeedUrl = m_baseUrl + QStringLiteral("/versions.xml");
}

ServiceFixture::Reply ServiceFixture::control(const char *method, const QString &path,
                                              const QByteArray &body) const
{
    // A status of 0 means that no HTTP answer came: either the services are not started or the
    // request itself failed.
    Reply reply;
    if (m_baseUrl.isEmpty())
        return reply;
    const auto client = clientFor(m_baseUrl, caCertificatePath());
    const std::string target = path.toStdString();
    // Any method other than GET and POST is sent as DELETE, and only POST sends the body.
    const httplib::Result result = [&] {
        if (qstrcmp(method, "GET") == 0)
            return client->Get(target.c_str());
        if (qstrcmp(method, "POST") == 0)
            return client->Post(target.c_str(), body.constData(), size_t(body.size()),
                                "application/json");
        return client->Delete(target.c_str());
    }();
    if (!result) {
        qWarning("ServiceFixture: %s %s failed: %s", method, qPrintable(path),
                 httplib::to_string(result.error()).c_str());
        return reply;
    }
    reply.status = result->status;
    reply.body = QByteArray::fromStdString(result->body);
    // An answer other than 200 is logged but still returned, so callers that need success compare
    // the status themselves.
    if (reply.status != 200)
        qWarning("ServiceFixture: %s %s answered %d: %s", method, qPrintable(path), reply.status,
                 reply.body.constData());
    return reply;
}

bool ServiceFixture::armFault(const QJsonObject &fault)
{
    return control("POST", QStringLiteral("/_control/faults"),
                   QJsonDocument(fault).toJson(QJsonDocument::Compact))
               .status
           == 200;
}

bool ServiceFixture::clearFaults()
{
    return control("DELETE", QStringLiteral("/_control/faults")).status == 200;
}

QJsonArray ServiceFixture::requestLog() const
{
    // A failed request leaves the body empty, which parses to an empty array. Only the warning
    // from control() tells that from a log without entries.
    return QJsonDocument::fromJson(control("GET", QStringLiteral("/_control/log")).body).array();
}

bool ServiceFixture::clearRequestLog()
{
    return control("DELETE", QStringLiteral("/_control/log")).status == 200;
}

QJsonObject ServiceFixture::catalogueState() const
{
    // As with the log, a failed request gives an empty object.
    return QJsonDocument::fromJson(control("GET", QStringLiteral("/_control/catalogue")).body)
        .object();
}

bool ServiceFixture::writeAccessPointFiles(const QString &folder) const
{
    // Compares the count with the UTF-8 size, so a short write is a failure. The address is
    // written without a line end.
    const auto write = [&folder](const char *name, const QString &address) {
        QFile file(QDir(folder).filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
               && file.write(address.toUtf8()) == address.toUtf8().size();
    };
    // Stops at the first failure, so store.accessPt may exist without stamp.accessPt when this
    // returns false.
    return !m_baseUrl.isEmpty() && write("store.accessPt", m_baseUrl + QStringLiteral("/apis/"))
           && write("stamp.accessPt", m_baseUrl);
}
