#include "ui/quantityformat.h"

#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(ShownQuantity)

class TestQuantityFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void format_data();
    void format();
};

void TestQuantityFormat::format_data()
{
    QTest::addColumn<ShownQuantity>("quantity");
    QTest::addColumn<double>("value"); // NaN: nothing read
    QTest::addColumn<QString>("text");

    const double none = std::nan("");
    const struct {
        const char *name;
        ShownQuantity quantity;
        double value;
        const char *text;
    } rows[] = {
        // The same decimals whatever the reading: no "220.375V" then "220.7V".
        {"voltage, more decimals than the register", ShownQuantity::Voltage, 220.375, "220.4 V"},
        {"voltage, fewer", ShownQuantity::Voltage, 220.7, "220.7 V"},
        {"voltage, whole", ShownQuantity::Voltage, 230, "230.0 V"},
        {"voltage, not read", ShownQuantity::Voltage, none, "--"},
        {"current", ShownQuantity::Current, 4.5, "4.500 A"},
        {"current, rounded", ShownQuantity::Current, 1.23456789, "1.235 A"},
        {"current, small negative is 0", ShownQuantity::Current, -0.0004, "0.000 A"},
        {"current, negative", ShownQuantity::Current, -1.5, "-1.500 A"},
        {"power", ShownQuantity::Power, 1000, "1000.0 W"},
        {"power, large", ShownQuantity::Power, 123456.78, "123456.8 W"},
        {"energy", ShownQuantity::Energy, 12.345, "12.345 kWh"},
        {"energy, zero", ShownQuantity::Energy, 0, "0.000 kWh"},
        {"energy, large, no exponent", ShownQuantity::Energy, 1170000.5, "1170000.500 kWh"},
        {"power factor", ShownQuantity::PowerFactor, 1, "1.00"},
        {"power factor, rounded", ShownQuantity::PowerFactor, 0.456, "0.46"},
        {"frequency", ShownQuantity::Frequency, 50, "50.0 Hz"},
        {"frequency, rounded up", ShownQuantity::Frequency, 49.96, "50.0 Hz"},
        {"temperature, cut toward zero", ShownQuantity::Temperature, 36.9, "36 °C"},
        {"temperature, below zero", ShownQuantity::Temperature, -2.7, "-2 °C"},
        {"temperature, just below zero", ShownQuantity::Temperature, -0.5, "0 °C"},
        {"working time", ShownQuantity::WorkTime, 125, "2:05"},
        {"working time, zero", ShownQuantity::WorkTime, 0, "0:00"},
        {"working time, whole hours", ShownQuantity::WorkTime, 600, "10:00"},
        {"working time, the register's largest", ShownQuantity::WorkTime, 65535, "1092:15"},
        {"working time, not read", ShownQuantity::WorkTime, none, "--"},
    };
    for (const auto &r : rows)
        QTest::newRow(r.name) << r.quantity << r.value << QString::fromUtf8(r.text);
}

void TestQuantityFormat::format()
{
    QFETCH(ShownQuantity, quantity);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(FormatQuantity(quantity, std::isnan(value) ? std::nullopt : std::optional<double>(value)), text);
}

QTEST_MAIN(TestQuantityFormat)
#include "test_quantityformat.moc"
