// The stored form of the global shortcuts (shortcuts/global): what is read, what is set aside
// for clips the catalogue lacks, which values are refused with a line each, and the text
// written back. Also the names the desktop portal is given for the same combinations.

#include "shortcuts/portal_trigger.h"
#include "shortcuts/shortcut_table.h"
#include "test_env.h"

using namespace blorp;

namespace {

const QSet<QString> clips{QStringLiteral("assets/35 Bonk.wav"), QStringLiteral("assets/03 Squirk.wav")};

QString described(const ShortcutTable::Bindings &bindings)
{
    QStringList parts;
    for (auto it = bindings.constBegin(); it != bindings.constEnd(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value().toString(QKeySequence::PortableText);
    return parts.join(QLatin1Char(';'));
}

} // namespace

class TestShortcutTable : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bindings");
        QTest::addColumn<QString>("dormant");
        QTest::addColumn<QStringList>("problems"); // a word each problem line must hold

        QTest::newRow("nothing stored") << QString() << QString() << QString() << QStringList();
        QTest::newRow("board actions and a clip")
            << R"({"stop": "Ctrl+Alt+S", "random": "Ctrl+Alt+R", "replay": "Ctrl+Alt+P", "assets/35 Bonk.wav": "Ctrl+Alt+B"})"
            << "assets/35 Bonk.wav=Ctrl+Alt+B;random=Ctrl+Alt+R;replay=Ctrl+Alt+P;stop=Ctrl+Alt+S"
            << QString() << QStringList();
        QTest::newRow("letter case of the text does not matter")
            << R"({"stop": "ctrl+alt+s"})"
            << "stop=Ctrl+Alt+S" << QString() << QStringList();
        QTest::newRow("clip not in the catalogue is set aside silently")
            << R"({"assets/99 Gone.wav": "Ctrl+Alt+G", "stop": "Ctrl+Alt+S"})"
            << "stop=Ctrl+Alt+S"
            << "assets/99 Gone.wav=Ctrl+Alt+G" << QStringList();
        QTest::newRow("not JSON") << "{stop: Ctrl" << QString() << QString()
                                  << QStringList{QStringLiteral("not a JSON object")};
        QTest::newRow("an array") << R"(["stop", "Ctrl+Alt+S"])" << QString() << QString()
                                  << QStringList{QStringLiteral("not a JSON object")};
        QTest::newRow("malformed values, the rest still works")
            << R"({"stop": 5, "random": "Ctrl+Alt+Bonk", "replay": "R", "assets/35 Bonk.wav": "Ctrl+Alt+B",)"
               R"( "assets/03 Squirk.wav": "Ctrl+Alt+Q, Ctrl+Alt+W"})"
            << "assets/35 Bonk.wav=Ctrl+Alt+B" << QString()
            << QStringList{QStringLiteral("\"assets/03 Squirk.wav\": \"Ctrl+Alt+Q, Ctrl+Alt+W\""),
                   QStringLiteral("\"random\": \"Ctrl+Alt+Bonk\""), QStringLiteral("\"replay\": \"R\""),
                   QStringLiteral("\"stop\": 5")};
        QTest::newRow("a modifier alone is no combination")
            << R"({"stop": "Ctrl+Alt"})" << QString() << QString() << QStringList{QStringLiteral("\"stop\"")};
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, bindings);
        QFETCH(QString, dormant);
        QFETCH(QStringList, problems);

        const ShortcutTable::Parsed parsed = ShortcutTable::parse(text, clips);
        QCOMPARE(described(parsed.bindings), bindings);
        QCOMPARE(described(parsed.dormant), dormant);
        QCOMPARE(parsed.problems.size(), problems.size());
        for (qsizetype i = 0; i < problems.size(); ++i) {
            QVERIFY2(!parsed.problems.at(i).contains(QLatin1Char('\n')), "one line each");
            QVERIFY2(parsed.problems.at(i).contains(problems.at(i)), qPrintable(parsed.problems.at(i)));
        }
    }

    void writtenTextReadsBack()
    {
        ShortcutTable::Bindings bindings;
        bindings.insert(QStringLiteral("stop"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
        bindings.insert(
            QStringLiteral("assets/35 Bonk.wav"), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_F5));
        bindings.insert(QStringLiteral("random"),
            QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_7)));
        const QString text = ShortcutTable::serialize(bindings);
        QVERIFY(text.contains(QStringLiteral("\"stop\":\"Ctrl+Alt+S\"")));
        const ShortcutTable::Parsed parsed = ShortcutTable::parse(text, clips);
        QCOMPARE(parsed.bindings, bindings);
        QVERIFY(parsed.problems.isEmpty());
    }

    void usable_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<bool>("usable");
        QTest::newRow("Ctrl+Alt+1") << QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_1) << true;
        QTest::newRow("Shift+F5") << QKeySequence(Qt::SHIFT | Qt::Key_F5) << true;
        QTest::newRow("Super+B") << QKeySequence(Qt::META | Qt::Key_B) << true;
        QTest::newRow("B alone") << QKeySequence(Qt::Key_B) << false;
        QTest::newRow("keypad 1 alone")
            << QKeySequence(QKeyCombination(Qt::KeypadModifier, Qt::Key_1)) << false;
        QTest::newRow("Ctrl alone") << QKeySequence(Qt::CTRL | Qt::Key_Control) << false;
        QTest::newRow("two combinations")
            << QKeySequence(Qt::CTRL | Qt::Key_A, Qt::CTRL | Qt::Key_B) << false;
        QTest::newRow("empty") << QKeySequence() << false;
    }

    void usable()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(bool, usable);
        QCOMPARE(ShortcutTable::isUsable(keys), usable);
    }

    void portalTrigger_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("letter") << QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B) << "CTRL+ALT+b";
        QTest::newRow("digit") << QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_1) << "CTRL+ALT+1";
        QTest::newRow("super and shift")
            << QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_F5) << "SHIFT+LOGO+F5";
        QTest::newRow("punctuation") << QKeySequence(Qt::CTRL | Qt::Key_Minus) << "CTRL+minus";
        QTest::newRow("named key") << QKeySequence(Qt::ALT | Qt::Key_PageDown) << "ALT+Next";
    }

    void portalTrigger()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, trigger);
        QCOMPARE(PortalTrigger::fromKeys(keys), trigger);
    }
};

BLORP_TEST_MAIN(TestShortcutTable)

#include "tst_shortcut_table.moc"
