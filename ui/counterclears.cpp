#include "ui/counterclears.h"

#include "data/dayenergy.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/serialportmgr.h"
#include "ui/mainwidget.h"
#include "ui/meterlabel.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

// The texts are the main window's in the catalogues.

namespace {

// Why a clear did not happen, for the line under the failure.
QString FailureReason(ExchangeStatus status)
{
    switch (status) {
    case ExchangeStatus::Answered:
    case ExchangeStatus::Exception: return MainWidget::tr("电能表拒绝了该命令");
    case ExchangeStatus::Closed:
    case ExchangeStatus::NotSent: return MainWidget::tr("电能表未连接");
    case ExchangeStatus::NoReply:
    case ExchangeStatus::Corrupt: break;
    }
    return MainWidget::tr("电能表没有应答（离线）");
}

// The text under a line naming the meter it is about.
QString ForMeter(const QString &port, const QString &text)
{
    if (port.isEmpty())
        return text;
    return MainWidget::tr("电能表：%1").arg(MeterLabel(port)) + QLatin1Char('\n') + text;
}

} // namespace

CounterClears::CounterClears(QWidget *window, const QList<QPushButton *> &buttons)
    : m_window(window), m_buttons(buttons)
{
}

CounterClears::~CounterClears()
{
    if (m_clearing)
        QApplication::restoreOverrideCursor();
}

bool CounterClears::ConfirmClear(const QString &port, const QString &question)
{
    QMessageBox box(QMessageBox::Question, MainWidget::tr("提示"), ForMeter(port, question), QMessageBox::NoButton, m_window);
    QPushButton *yes = box.addButton(MainWidget::tr("是"), QMessageBox::AcceptRole);
    // Enter must not reset a meter's counter.
    QPushButton *no = box.addButton(MainWidget::tr("否"), QMessageBox::RejectRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void CounterClears::Inform(const QString &port, const QString &text)
{
    QMessageBox::information(m_window, MainWidget::tr("提示"), ForMeter(port, text));
}

void CounterClears::SetAvailable(bool available)
{
    m_available = available;
    for (QPushButton *button : qAsConst(m_buttons)) {
        button->setEnabled(available && !m_clearing);
        button->setToolTip(available ? QString() : MainWidget::tr("此电表没有清零命令"));
    }
}

void CounterClears::Fail(const QString &port, const QString &text, ExchangeStatus status)
{
    QMessageBox::warning(m_window, MainWidget::tr("警告"),
                         ForMeter(port, text) + QLatin1Char('\n') + FailureReason(status));
}

void CounterClears::SetClearing(bool clearing)
{
    if (clearing == m_clearing)
        return;
    m_clearing = clearing;
    for (QPushButton *button : qAsConst(m_buttons))
        button->setEnabled(!clearing && m_available);
    if (clearing)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void CounterClears::SubmitClear(const Request &request, std::function<void(ExchangeResult)> done)
{
    SetClearing(true);
    const bool queued =
        SerialPortMgr::GetInstance()->SubmitRequest(request, this, [this, done](ExchangeResult result) {
            // Buttons and cursor back before the result box shows.
            SetClearing(false);
            done(std::move(result));
        });
    if (!queued) {
        SetClearing(false);
        done(ExchangeResult());
    }
}

void CounterClears::ClearEnergy(const QString &question, const QString &word)
{
    // The meter asked, whichever is current when it answers.
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    if (!ConfirmClear(port, question))
        return;
    if (SerialPortMgr::GetInstance()->GetCurrentPort() != port) {
        // Closed while the question was up: the one named is not there to clear.
        Fail(port, MainWidget::tr("清除%1失败").arg(word), ExchangeStatus::Closed);
        return;
    }
    SubmitClear(ClearEnergyRequest(), [this, port, word](ExchangeResult result) {
        const std::unique_ptr<ClearEnergyResponse> response = TakeResponse<ClearEnergyResponse>(result);
        if (response && response->IsSuccess()) {
            // The next reading counts from the cleared register: its day needs a new baseline.
            RemoveDayBaselines(port);
            Inform(port, MainWidget::tr("清除成功"));
        } else {
            Fail(port, MainWidget::tr("清除%1失败").arg(word), result.status);
        }
    });
}

void CounterClears::ClearWorkTime()
{
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    if (!ConfirmClear(port, MainWidget::tr("是否清除延时数据?")))
        return;
    if (SerialPortMgr::GetInstance()->GetCurrentPort() != port) {
        Fail(port, MainWidget::tr("清除延时失败"), ExchangeStatus::Closed);
        return;
    }
    SubmitClear(ClearWorkTimeRequest(), [this, port](ExchangeResult result) {
        const std::unique_ptr<ClearWorkTimeResponse> response = TakeResponse<ClearWorkTimeResponse>(result);
        if (response && response->IsSuccess())
            Inform(port, MainWidget::tr("清除延时成功"));
        else
            Fail(port, MainWidget::tr("清除延时失败"), result.status);
    });
}
