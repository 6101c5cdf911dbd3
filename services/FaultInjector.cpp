/*
 * Turns JSON fault descriptions into Fault values and hands them out to matching requests. A
 * description passes through Fault::fromJson, which checks the members its kind needs and reports
 * the first problem; arm then compiles the path and range patterns and queues the result. take
 * gives a request its fault and counts it down, and rewriteJson later applies a json_value fault
 * to a reply. The queue is shared between threads, so each access to it holds the mutex.
 */
#include "FaultInjector.h"

#include <QUrl>

#include <cmath>

namespace {

struct KindName
{
    const char *name;
    Fault::Kind kind;
};

// The names accepted as "kind". A new kind needs an entry here before it can be armed.
const KindName kindNames[] = {
    {"status", Fault::Kind::Status},
    {"close", Fault::Kind::Close},
    {"stall", Fault::Kind::Stall},
    {"wrong_bytes", Fault::Kind::WrongBytes},
    {"partial", Fault::Kind::Partial},
    {"empty", Fault::Kind::Empty},
    {"expire_session", Fault::Kind::ExpireSession},
    {"throttle", Fault::Kind::Throttle},
    {"json_value", Fault::Kind::JsonValue},
    {"reason", Fault::Kind::Reason},
    {"renew_session", Fault::Kind::RenewSession},
    {"short", Fault::Kind::Short},
    {"oversize", Fault::Kind::Oversize},
    {"endless", Fault::Kind::Endless},
    {"huge_json", Fault::Kind::HugeJson},
    {"trickle", Fault::Kind::Trickle},
    {"redirect", Fault::Kind::Redirect},
    {"hang_up", Fault::Kind::HangUp},
};

// Lets a parser fail in one statement; `error` may be null when the caller does not want the
// reason.
std::optional<Fault> refuse(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

bool isWholeNumber(const QJsonValue &value)
{
    // JSON numbers are doubles: 5 and 5.0 pass, 5.5 and the text "5" do not. A missing member
    // fails too, so callers test optional ones for undefined first.
    return value.isDouble() && value.toDouble() == std::floor(value.toDouble());
}

// The members of the faults that put hostile texts and values into a reply.
std::optional<QString> readTextFault(const QJsonObject &description, Fault &fault)
{
    if (fault.kind == Fault::Kind::JsonValue) {
        const QJsonValue values = description.value(QStringLiteral("values"));
        if (!values.isUndefined() && !values.isObject())
            return QStringLiteral("\"values\" must be an object");
        fault.values = values.toObject();
        const QString key = description.value(QStringLiteral("key")).toString();
        if (!key.isEmpty()) {
            const QJsonValue value = description.value(QStringLiteral("value"));
            if (value.isUndefined())
                return QStringLiteral("\"value\" is missing");
            // The single pair joins `values` and replaces an entry of the same name there.
            fault.values.insert(key, value);
        }
        if (fault.values.isEmpty())
            return QStringLiteral("\"key\" and \"value\", or \"values\", must name members "
                                  "of the reply");
        const QJsonValue match = description.value(QStringLiteral("match"));
        if (!match.isUndefined() && !match.isObject())
            return QStringLiteral("\"match\" must be an object");
        fault.match = match.toObject();
    }
    if (fault.kind == Fault::Kind::Reason) {
        fault.reason = description.value(QStringLiteral("reason")).toString();
        // A line break would end the status line: the rest would be headers.
        if (fault.reason.contains(QLatin1Char('\r')) || fault.reason.contains(QLatin1Char('\n')))
            return QStringLiteral("\"reason\" must be one line");
    }
    return std::nullopt;
}

// Sets each member of `values` that an object of `node` (nested ones included)
// holds, in every such object that holds every member of `match` with an equal
// value.
QJsonValue rewrite(const QJsonValue &node, const Fault &fault)
{
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        // Elements are handled one by one, so `match` can pick out single entries of a list. With
        // match {"id": 2} and values {"size": 0}, [{"id": 1, "size": 5}, {"id": 2, "size": 7}]
        // changes only the second size, to 0.
        for (int i = 0; i < array.size(); ++i)
            array[i] = rewrite(array.at(i), fault);
        return array;
    }
    if (!node.isObject())
        return node;
    QJsonObject object = node.toObject();
    bool matches = true;
    // Judged before anything in this object changes, so the fault's own edits cannot alter the
    // outcome. An empty `match` accepts every object.
    for (auto it = fault.match.begin(); matches && it != fault.match.end(); ++it)
        matches = object.value(it.key()) == it.value();
    // Nested values are visited even when this object does not match. They come before the members
    // are set, so a value the fault puts in is not searched in turn.
    for (auto it = object.begin(); it != object.end(); ++it)
        it.value() = rewrite(it.value(), fault);
    for (auto it = fault.values.begin(); matches && it != fault.values.end(); ++it) {
        // Only members already present are replaced; none is added.
        if (object.contains(it.key()))
            object.insert(it.key(), it.value());
    }
    return object;
}

} // namespace

QJsonObject Fault::rewriteJson(const QJsonObject &reply) const
{
    if (kind != Kind::JsonValue)
        return reply;
    return rewrite(reply, *this).toObject();
}

std::optional<Fault> Fault::fromJson(const QJsonObject &description, QString *error)
{
    Fault fault;
    fault.kindName = description.value(QStringLiteral("kind")).toString();
    bool known = false;
    for (const KindName &entry : kindNames) {
        if (fault.kindName == QLatin1String(entry.name)) {
            fault.kind = entry.kind;
            known = true;
        }
    }
    if (!known)
        return refuse(error, QStringLiteral("Unknown fault kind \"%1\"").arg(fault.kindName));

    const QJsonValue status = description.value(QStringLiteral("status"));
    // Set before "status" is read, so that a given status replaces this default.
    if (fault.kind == Kind::Redirect)
        fault.status = 307;
    if (!status.isUndefined()) {
        // toInt() yields 0 for a whole number too large for an int, which the lower bound then
        // refuses.
        if (!isWholeNumber(status) || status.toInt() < 100 || status.toInt() > 599)
            return refuse(error, QStringLiteral("\"status\" must be an HTTP status code"));
        fault.status = status.toInt();
    }
    const QJsonValue message = description.value(QStringLiteral("message"));
    if (message.isString())
        fault.message = message.toString();
    const QJsonValue body = description.value(QStringLiteral("body"));
    if (body.isString())
        fault.body = body.toString().toUtf8();

    const QJsonValue afterBytes = description.value(QStringLiteral("after_bytes"));
    // When left out, the field stays -1, meaning not given; 0 is a real position, before the first
    // body byte.
    if (!afterBytes.isUndefined()) {
        if (!isWholeNumber(afterBytes) || afterBytes.toDouble() < 0)
            return refuse(error, QStringLiteral("\"after_bytes\" must be a whole number >= 0"));
        fault.afterBytes = static_cast<qint64>(afterBytes.toDouble());
    }

    if (fault.kind == Kind::Trickle) {
        // The default covers a missing member and also one that is not a number: "seconds": "3"
        // gives 20.
        fault.seconds = description.value(QStringLiteral("seconds")).toDouble(20);
        if (!(fault.seconds > 0) || fault.seconds > 3600)
            return refuse(error, QStringLiteral("\"seconds\" must lie above 0, up to 3600"));
    }
    if (fault.kind == Kind::Oversize) {
        const QJsonValue extra = description.value(QStringLiteral("extra_bytes"));
        if (!extra.isUndefined()) {
            if (!isWholeNumber(extra) || extra.toDouble() < 1)
                return refuse(error, QStringLiteral("\"extra_bytes\" must be a whole number >= 1"));
            fault.extraBytes = static_cast<qint64>(extra.toDouble());
        }
        fault.chunked = description.value(QStringLiteral("chunked")).toBool(false);
    }
    if (fault.kind == Kind::HugeJson) {
        const QJsonValue bytes = description.value(QStringLiteral("bytes"));
        if (!bytes.isUndefined()) {
            if (!isWholeNumber(bytes) || bytes.toDouble() < 64)
                return refuse(error, QStringLiteral("\"bytes\" must be a whole number >= 64"));
            fault.bytes = static_cast<qint64>(bytes.toDouble());
        }
    }
    if (fault.kind == Kind::Redirect) {
        // The general check above lets any status from 100 to 599 through, so 404 is valid for
        // other kinds but refused here.
        if (fault.status < 300 || fault.status > 399)
            return refuse(error, QStringLiteral("\"status\" of a redirect must be 3xx"));
        fault.redirectTo = description.value(QStringLiteral("to")).toString();
        const QUrl to(fault.redirectTo, QUrl::StrictMode);
        if (!to.isValid() || to.host().isEmpty()
            || (to.scheme() != QLatin1String("http") && to.scheme() != QLatin1String("https")))
            return refuse(error, QStringLiteral("\"to\" must be an http(s) address"));
        // The request's path brings its own leading slash: host/ followed by /a would otherwise
        // become host//a.
        if (fault.redirectTo.endsWith(QLatin1Char('/')))
            fault.redirectTo.chop(1);
    }
    if (fault.kind == Kind::Stall) {
        fault.seconds = description.value(QStringLiteral("seconds")).toDouble(5);
        // Unlike the trickle interval, a stall of 0 seconds is accepted.
        if (!(fault.seconds >= 0) || fault.seconds > 3600)
            return refuse(error, QStringLiteral("\"seconds\" must lie between 0 and 3600"));
        const QString where =
            description.value(QStringLiteral("where")).toString(QStringLiteral("before"));
        if (where != QLatin1String("before") && where != QLatin1String("middle"))
            return refuse(error, QStringLiteral("\"where\" must be \"before\" or \"middle\""));
        fault.stallInMiddle = where == QLatin1String("middle");
    }
    if (const std::optional<QString> problem = readTextFault(description, fault))
        return refuse(error, *problem);
    // Checked because -1 would leave no point at which to end the body.
    if (fault.kind == Kind::Short && fault.afterBytes < 0)
        return refuse(error, QStringLiteral("\"short\" needs \"after_bytes\""));
    if (fault.kind == Kind::Throttle) {
        const QJsonValue rate = description.value(QStringLiteral("rate"));
        // There is no default: a missing rate is undefined and fails the test. The lower bound
        // also matters to RequestContext::paceReceived, which divides by the rate.
        if (!isWholeNumber(rate) || rate.toDouble() < 1)
            return refuse(error, QStringLiteral("\"rate\" must be a whole number of bytes per "
                                                "second, at least 1"));
        fault.rate = static_cast<qint64>(rate.toDouble());
    }
    const QJsonValue encoding = description.value(QStringLiteral("encoding"));
    if (!encoding.isUndefined()) {
        // A status fault qualifies only with a raw body, so `body` must have been read before this
        // point.
        if (fault.kind != Kind::Endless && fault.kind != Kind::Oversize
            && (fault.kind != Kind::Status || !fault.body))
            return refuse(error, QStringLiteral("\"encoding\" applies to \"endless\", "
                                                "\"oversize\" and \"status\" with a \"body\""));
        // One coding or a list of them ("gzip, gzip"); nothing that could end the
        // header line.
        static const QRegularExpression token(
            QStringLiteral("^[a-z0-9-]{1,32}(, ?[a-z0-9-]{1,32}){0,3}$"));
        // A value that is not a string becomes empty here and is refused, since the pattern wants
        // at least one character. It admits up to four codings.
        fault.encoding = encoding.toString();
        if (!token.match(fault.encoding).hasMatch())
            return refuse(error, QStringLiteral("\"encoding\" must be content codings such as "
                                                "\"gzip\" or \"identity\""));
        // Without chunking the length is announced before the body, while the size of a gzip
        // stream is known only once it has been compressed to the end.
        if (fault.encoding == QLatin1String("gzip") && fault.kind == Kind::Oversize
            && !fault.chunked)
            return refuse(error, QStringLiteral("\"encoding\": \"gzip\" needs a chunked body"));
    }
    return fault;
}

bool FaultInjector::arm(const QJsonObject &description, QString *error)
{
    // Everything is checked before the lock is taken and the list touched, so a refused
    // description leaves the armed faults as they were.
    std::optional<Fault> fault = Fault::fromJson(description, error);
    if (!fault)
        return false;
    // A missing path gives an empty pattern, which matches every request. Patterns are not
    // anchored: "/log" also matches "/a/log/b" unless it is written with ^ and $.
    const QRegularExpression path(description.value(QStringLiteral("path")).toString());
    if (!path.isValid()) {
        if (error)
            *error = QStringLiteral("\"path\" is not a valid regular expression: %1")
                         .arg(path.errorString());
        return false;
    }
    const QRegularExpression range(description.value(QStringLiteral("range")).toString());
    if (!range.isValid()) {
        if (error)
            *error = QStringLiteral("\"range\" is not a valid regular expression: %1")
                         .arg(range.errorString());
        return false;
    }
    const QJsonValue count = description.value(QStringLiteral("count"));
    // As with the status, a count beyond the range of int reads as 0 and is refused.
    if (!count.isUndefined() && (!isWholeNumber(count) || count.toInt() < 1)) {
        if (error)
            *error = QStringLiteral("\"count\" must be a whole number >= 1");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A missing count means one request. The description is kept as it came so that armed() can
    // show it again.
    m_armed.push_back({path, range, count.toInt(1), *fault, description});
    return true;
}

void FaultInjector::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed.clear();
}

std::optional<Fault> FaultInjector::take(const QString &path, const QString &range)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Walks in the order of arming. If A with count 2 and then B with count 1 match the same path,
    // the first two requests get A and the third gets B.
    for (auto it = m_armed.begin(); it != m_armed.end(); ++it) {
        if (!it->path.match(path).hasMatch()
            || (!it->range.pattern().isEmpty() && !it->range.match(range).hasMatch()))
            continue;
        // Copied first, because erasing the entry destroys the original.
        Fault fault = it->fault;
        if (--it->remaining <= 0)
            m_armed.erase(it);
        return fault;
    }
    return std::nullopt;
}

QJsonArray FaultInjector::armed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QJsonArray list;
    for (const Armed &entry : m_armed) {
        QJsonObject description = entry.description;
        // Shows the count still left beside the original "count"; a member named "remaining" in
        // the description is overwritten.
        description.insert(QStringLiteral("remaining"), entry.remaining);
        list.append(description);
    }
    return list;
}
