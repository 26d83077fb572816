#include "support/messageboxwatcher.h"

#include <QApplication>
#include <QPushButton>

MessageBoxWatcher::MessageBoxWatcher(QObject *parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxWatcher::Poll);
    m_timer.start(20);
}

QStringList MessageBoxWatcher::Summary() const
{
    QStringList lines;
    for (const Box &box : m_boxes)
        lines << box.title + QLatin1Char('|') + box.text;
    return lines;
}

void MessageBoxWatcher::Clear()
{
    m_boxes.clear();
    m_answers.clear();
}

void MessageBoxWatcher::Poll()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box || !box->isVisible())
            continue;
        m_boxes.append(Box{box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                           box->parentWidget() != nullptr});
        const QMessageBox::StandardButton answer = m_answers.isEmpty() ? QMessageBox::Ok : m_answers.takeFirst();
        QAbstractButton *button = box->button(answer);
        if (button)
            button->click();
        else
            box->done(answer); // no such button: leave the box anyway rather than hang
        return;
    }
}
