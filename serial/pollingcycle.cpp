#include "serial/serialportmgr.h"

#include "app/logger.h"
#include "data/realtimedatamgr.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/daybaseline.h"
#include "serial/serialportoperator.h"

#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Query {
    Request *request;
    // Acts on a response of the expected class; false for any other class.
    std::function<bool(const Response &)> store;
    const char *wrongClassMessage;
    const char *noReplyMessage; // %1: port name
};

template <typename R, typename F>
std::function<bool(const Response &)> When(F act)
{
    return [act](const Response &response) {
        const auto *typed = dynamic_cast<const R *>(&response);
        if (!typed)
            return false;
        act(*typed);
        return true;
    };
}

void PollPort(SerialPortOperator *op, const Query *queries, int count)
{
    for (int i = 0; i < count; ++i) {
        const Query &query = queries[i];
        Response *raw = nullptr;
        if (!op->Exchange(query.request, &raw)) {
            const QString message = QString::fromLatin1(query.noReplyMessage).arg(op->GetPortName());
            LogError(message.toUtf8().constData());
            return; // the rest waits for the next run
        }
        const std::unique_ptr<Response> response(raw);
        if (!query.store(*response))
            LogError(query.wrongClassMessage);
    }
}

} // namespace

void SerialPortMgr::OnTimeout()
{
    // A GUI call waiting for the registry goes first (see LockRegistryForCaller).
    while (m_registryCallers.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> lock(m_registryMutex);
    const QMap<QString, SerialPortOperator *> ports = m_registry;

    QueryVoltageRequest voltage;
    QueryCurrentRequest current;
    QueryPowerRequest power;
    QueryEnergyRequest energy;
    QueryWarningRequest warning;
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();

    for (auto it = ports.cbegin(); it != ports.cend(); ++it) {
        SerialPortOperator *op = it.value();
        if (!op) {
            LogError("serial port operator is null");
            continue;
        }
        const QString name = op->GetPortName();
        const Query queries[] = {
            {&voltage, When<QueryVoltageResponse>([&](const QueryVoltageResponse &r) {
                 store->AppendPoint(name + QLatin1String("_V"), r.GetValue(), r.GetTimestamp());
             }),
             "query voltage error1", "query voltage error.serial port is %1"},
            {&current, When<QueryCurrentResponse>([&](const QueryCurrentResponse &r) {
                 store->AppendPoint(name + QLatin1String("_I"), r.GetValue(), r.GetTimestamp());
             }),
             "query current error1", "query current error.serial port is %1"},
            {&power, When<QueryPowerResponse>([&](const QueryPowerResponse &r) {
                 store->AppendPoint(name + QLatin1String("_P"), r.GetValue(), r.GetTimestamp());
             }),
             "query power error1", "query power error.serial port is %1"},
            {&energy, When<QueryEnergyResponse>([&](const QueryEnergyResponse &r) {
                 RecordDayEnergy(name, r.GetValue(), r.GetTimestamp());
                 store->AppendPoint(name + QLatin1String("_E"), r.GetValue(), r.GetTimestamp());
             }),
             "query energy error1", "query energy error.serial port is %1"},
            {&warning, When<QueryWarningResponse>([&](const QueryWarningResponse &r) {
                 AlarmFlags flags;
                 flags.overVoltage = r.IsOverVoltage();
                 flags.overCurrent = r.IsOverCurrent();
                 flags.overPower = r.IsOverPower();
                 flags.overEnergy = r.IsOverEnergy();
                 flags.overTemperature = r.IsOverTemperature();
                 flags.overWorkTime = r.IsOverWorkTime();
                 store->SetAlarmFlags(name, flags);
             }),
             "query warning error1", "query warning error.serial port is %1"},
        };
        PollPort(op, queries, static_cast<int>(std::size(queries)));
    }
}
