#pragma once

#include "serial/exchange.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QPushButton;
class QWidget;
class Request;
struct ExchangeResult;

// The clear commands of the main window: asks, queues the clear on the
// current port and shows the result. While one is in flight its buttons are
// disabled and the wait cursor is up; a clear still in flight when this goes
// drops its result.
class CounterClears : public QObject {
public:
    // window: the parent of the questions and result boxes.
    CounterClears(QWidget *window, const QList<QPushButton *> &buttons);
    ~CounterClears() override;

    // The shared flow of the energy and cost buttons: both reset the meter's
    // energy counter; word names what failed.
    void ClearEnergy(const QString &question, const QString &word);
    void ClearWorkTime();
    // Whether the current meter has the clear commands; without them the
    // buttons stay disabled, saying why.
    void SetAvailable(bool available);

    CounterClears(const CounterClears &) = delete;
    CounterClears &operator=(const CounterClears &) = delete;

private:
    // Queues a clear on the current port, the clear buttons disabled until
    // done has the result (NotSent at once without a port).
    void SubmitClear(const Request &request, std::function<void(ExchangeResult)> done);
    void SetClearing(bool clearing);
    // Asks about the meter on port with "是" / "否"; true only for "是".
    bool ConfirmClear(const QString &port, const QString &question);
    void Inform(const QString &port, const QString &text);
    // A failure and why, in a warning.
    void Fail(const QString &port, const QString &text, ExchangeStatus status);

    QWidget *m_window;
    QList<QPushButton *> m_buttons;
    bool m_clearing = false;
    bool m_available = true;
};
