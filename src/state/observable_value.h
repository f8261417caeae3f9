#pragma once

#include <QObject>
#include <QtGlobal>

namespace airdeck {

// Observable values: setting a different value notifies every watcher with the previous and the
// current value. Setting the same value does nothing.

class ObservableInt : public QObject {
    Q_OBJECT
public:
    explicit ObservableInt(int initial = 0, QObject *parent = nullptr) : QObject(parent), _value(initial) {}

    int value() const { return _value; }
    void setValue(int value)
    {
        if (value == _value) {
            return;
        }
        const int previous = _value;
        _value = value;
        Q_EMIT changed(previous, value);
    }

Q_SIGNALS:
    void changed(int previous, int current);

private:
    int _value;
};

// A colour as a 32-bit ARGB value (alpha in the top byte).
class ObservableColor : public QObject {
    Q_OBJECT
public:
    explicit ObservableColor(quint32 initial = 0, QObject *parent = nullptr) : QObject(parent), _value(initial) {}

    quint32 value() const { return _value; }
    void setValue(quint32 value)
    {
        if (value == _value) {
            return;
        }
        const quint32 previous = _value;
        _value = value;
        Q_EMIT changed(previous, value);
    }

Q_SIGNALS:
    void changed(quint32 previous, quint32 current);

private:
    quint32 _value;
};

} // namespace airdeck
