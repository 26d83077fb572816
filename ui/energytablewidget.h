#pragma once

#include <QString>
#include <QWidget>

class EnergyModel;

namespace Ui {
class EnergyTableWidget;
}

// A top-level window listing one meter's daily energy records as they were
// when it opened. Deletes itself when closed.
class EnergyTableWidget : public QWidget {
    Q_OBJECT
public:
    explicit EnergyTableWidget(QWidget *parent = nullptr);
    ~EnergyTableWidget() override;

    // Loads the records of the meter on that port (none when empty).
    void SetPortName(const QString &portName);
    [[nodiscard]] QString GetPortName() const { return m_portName; }

    EnergyTableWidget(const EnergyTableWidget &) = delete;
    EnergyTableWidget &operator=(const EnergyTableWidget &) = delete;

public Q_SLOTS:
    // Asks, then deletes the meter's monthly and daily records.
    void OnClickedAtClearButton(bool checked);

private:
    Ui::EnergyTableWidget *ui;
    EnergyModel *m_model = nullptr;
    QString m_portName;
};
