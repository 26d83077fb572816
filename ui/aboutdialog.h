#pragma once

#include <QDialog>

namespace Ui {
class AboutDialog;
}

// Name, version and maker of the program.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

    AboutDialog(const AboutDialog &) = delete;
    AboutDialog &operator=(const AboutDialog &) = delete;

private Q_SLOTS:
    void OnPressAtCloseButton();

private:
    Ui::AboutDialog *m_ui = nullptr;
};
