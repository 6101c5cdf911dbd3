/*
 * Maps the control routes onto the fault list, the request log and the catalogue. The handlers
 * capture this object, which holds the three by reference, so all of them must outlive the
 * router's use of the routes. Each handler does its work and then answers through its
 * RequestContext in JSON.
 */
#include "ControlInterface.h"

#include "Catalogue.h"
#include "FaultInjector.h"
#include "RequestContext.h"
#include "RequestLog.h"
#include "Router.h"

#include <QJsonDocument>

namespace {

void replyArray(RequestContext &context, const QJsonArray &array)
{
    // replyJson takes only an object, so an array is serialised here; replyBytes also leaves it
    // untouched by a json_value fault.
    context.replyBytes(200, QJsonDocument(array).toJson(QJsonDocument::Indented),
                       "application/json");
}

} // namespace

ControlInterface::ControlInterface(FaultInjector &faults, RequestLog &log, Catalogue &catalogue)
    : m_faults(faults)
    , m_log(log)
    , m_catalogue(catalogue)
{
}

void ControlInterface::addRoutes(Router &router)
{
    router.post("/_control/faults", [this](RequestContext &context) {
        const std::optional<QJsonObject> description = context.jsonBody();
        // jsonBody has already answered 400 when it returns nothing.
        if (!description)
            return;
        QString error;
        if (!m_faults.arm(*description, &error))
            return context.replyError(400, error);
        context.replyJson(200, {{QStringLiteral("armed"), m_faults.armed()}});
    });
    router.get("/_control/faults",
               [this](RequestContext &context) { replyArray(context, m_faults.armed()); });
    router.del("/_control/faults", [this](RequestContext &context) {
        m_faults.clear();
        context.replyJson(200, {{QStringLiteral("armed"), QJsonArray()}});
    });
    router.get("/_control/log",
               [this](RequestContext &context) { replyArray(context, m_log.entries()); });
    router.del("/_control/log", [this](RequestContext &context) {
        m_log.clear();
        context.replyJson(200, {{QStringLiteral("cleared"), true}});
    });
    router.get("/_control/catalogue",
               [this](RequestContext &context) { context.replyJson(200, m_catalogue.state()); });
}
