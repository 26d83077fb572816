#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

// Watches for real message boxes while a test drives a widget: every box that
// shows up is recorded and answered by pressing one of its buttons, so the
// modal loop it runs returns. Answers are used in the order given; a box
// beyond them gets OK.
class MessageBoxWatcher : public QObject {
    Q_OBJECT
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        bool hasParent = false;
    };

    explicit MessageBoxWatcher(QObject *parent = nullptr);

    void Answer(QMessageBox::StandardButton button) { m_answers.append(button); }
    [[nodiscard]] const QList<Box> &Boxes() const { return m_boxes; }
    // "title|text" of every box seen, for compact comparisons.
    [[nodiscard]] QStringList Summary() const;
    void Clear();

private:
    void Poll();

    QTimer m_timer;
    QList<QMessageBox::StandardButton> m_answers;
    QList<Box> m_boxes;
};
