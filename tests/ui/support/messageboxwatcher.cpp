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
        Box seen{box->windowTitle(), box->text(), box->icon(), box->standardButtons(), {}, {},
                 box->parentWidget() != nullptr,
                 box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton,
                 box->defaultButton() ? box->defaultButton()->text() : QString()};
        for (QAbstractButton *button : box->buttons()) {
            seen.buttonTexts << button->text();
            seen.buttonRoles << box->buttonRole(button);
        }
        m_boxes.append(seen);
        Press(box, m_answers.isEmpty() ? Reply{QMessageBox::Ok, QString()} : m_answers.takeFirst());
        return;
    }
}

void MessageBoxWatcher::Press(QMessageBox *box, const Reply &reply)
{
    QAbstractButton *chosen = nullptr;
    if (reply.button != QMessageBox::NoButton) {
        chosen = box->button(reply.button);
    } else {
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == reply.text)
                chosen = button;
        }
    }
    if (chosen)
        chosen->click();
    else
        box->reject(); // no such button: closed, rather than left hanging
}
