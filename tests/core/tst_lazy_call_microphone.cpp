// The call microphone's backend is made only when first needed, so a program that never turns
// the microphone on never probes a sound server for it; what was set before reaches it.

#include "core/audio/callmic/lazy_call_microphone_backend.h"
#include "test_env.h"

using namespace blorp;

namespace {

// Writes down every call it gets, in order.
class RecordingBackend final : public CallMicrophoneBackend
{
public:
    explicit RecordingBackend(QStringList &log)
        : _log(log)
    { }
    void enable() override
    {
        _log << QStringLiteral("enable");
        _created = true;
    }
    void disable() override
    {
        _log << QStringLiteral("disable");
        _created = false;
    }
    void setIncludeMicrophone(bool include) override { _log << QStringLiteral("include %1").arg(include); }
    void setInput(const QString &name) override { _log << QStringLiteral("input %1").arg(name); }
    QStringList inputs() override
    {
        _log << QStringLiteral("inputs");
        return {QStringLiteral("USB")};
    }
    bool isCreated() override { return _created; }
    void setListener(Listener listener) override
    {
        _log << QStringLiteral("listener");
        if (listener)
            listener(Event::InputsChanged);
    }

private:
    QStringList &_log;
    bool _created = false;
};

} // namespace

class TestLazyCallMicrophone : public QObject
{
    Q_OBJECT

private slots:
    void madeOnlyWhenNeeded_data()
    {
        QTest::addColumn<QString>("need");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("turned on") << QStringLiteral("enable")
                                   << QStringList{"make", "listener", "include 0", "input USB", "enable"};
        QTest::newRow("inputs listed") << QStringLiteral("inputs")
                                       << QStringList{"make", "listener", "include 0", "input USB", "inputs"};
    }
    void madeOnlyWhenNeeded()
    {
        QFETCH(QString, need);
        QFETCH(QStringList, expected);
        QStringList log;
        int heard = 0;
        LazyCallMicrophoneBackend backend([&log] {
            log << QStringLiteral("make");
            return std::make_unique<RecordingBackend>(log);
        });
        backend.setListener([&heard](CallMicrophoneBackend::Event) { ++heard; });
        backend.setIncludeMicrophone(false);
        backend.setInput(QStringLiteral("USB"));
        backend.disable(); // nothing to turn off yet
        QVERIFY(!backend.isCreated());
        QVERIFY2(log.isEmpty(), qPrintable(log.join(", ")));

        if (need == QLatin1String("enable")) {
            backend.enable();
            QVERIFY(backend.isCreated());
        } else {
            QCOMPARE(backend.inputs(), QStringList{QStringLiteral("USB")});
        }
        QCOMPARE(log, expected);
        QCOMPARE(heard, 1); // the listener given before reached the real backend

        // Made once; later settings go straight to it.
        backend.setInput(QString());
        backend.disable();
        QCOMPARE(log.count(QStringLiteral("make")), 1);
        QCOMPARE(log.mid(expected.size()), (QStringList{"input ", "disable"}));
        QVERIFY(!backend.isCreated());
    }
};

BLORP_TEST_MAIN(TestLazyCallMicrophone)
#include "tst_lazy_call_microphone.moc"
