#pragma once

class Catalogue;
class FaultInjector;
class RequestLog;
class Router;

// "/_control/": what tests use to steer and observe the services. Present only
// when the services start with --faults.
//   POST   /_control/faults     arm a fault (JSON description)
//   GET    /_control/faults     the faults still armed
//   DELETE /_control/faults     clear all faults
//   GET    /_control/log        the request log, oldest first
//   DELETE /_control/log        empty it
//   GET    /_control/catalogue  what the services recorded (activations, ...)
class ControlInterface
{
public:
    ControlInterface(FaultInjector &faults, RequestLog &log, Catalogue &catalogue);

    void addRoutes(Router &router);

private:
    FaultInjector &m_faults;
    RequestLog &m_log;
    Catalogue &m_catalogue;
};
