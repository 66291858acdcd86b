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
            << QStringList{QStringLiteral("\"stop\": 5"), QStringLiteral("\"random\": \"Ctrl+Alt+Bonk\""),
                   QStringLiteral("\"replay\": \"R\""),
                   QStringLiteral(
                       "\"assets/03 Squirk.wav\": \"Ctrl+Alt+Q, Ctrl+Alt+W\"")}; // in the text's order
        // One combination for two actions would fire both (Stop and a clip: nothing is heard):
        // the first in the text keeps it, whatever the names' order.
        QTest::newRow("a combination twice goes to the first in the text")
            << R"({"stop": "Ctrl+Alt+S", "assets/35 Bonk.wav": "ctrl+alt+s", "random": "Ctrl+Alt+R"})"
            << "random=Ctrl+Alt+R;stop=Ctrl+Alt+S" << QString()
            << QStringList{
                   QStringLiteral("\"assets/35 Bonk.wav\": \"ctrl+alt+s\" is the shortcut of \"stop\"")};
        QTest::newRow("the first in the text, not in the alphabet")
            << R"({"stop": "Ctrl+Alt+S", "replay": "Ctrl+Alt+S"})"
            << "stop=Ctrl+Alt+S" << QString() << QStringList{QStringLiteral("\"replay\"")};
        // A clip the catalogue lacks binds nothing and so takes nothing from another.
        QTest::newRow("a clip set aside takes nothing")
            << R"({"assets/99 Gone.wav": "Ctrl+Alt+S", "stop": "Ctrl+Alt+S"})"
            << "stop=Ctrl+Alt+S"
            << "assets/99 Gone.wav=Ctrl+Alt+S" << QStringList();
        QTest::newRow("Shift alone on a letter")
            << R"({"stop": "Shift+A", "random": "Shift+F5", "replay": "Ctrl+Shift+A"})"
            << "random=Shift+F5;replay=Ctrl+Shift+A" << QString()
            << QStringList{QStringLiteral("\"stop\": \"Shift+A\" only types a character")};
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
        // A grab of a key that types, with Shift alone, would take that character from every
        // program; keys that type nothing may have Shift alone.
        QTest::newRow("Shift+A") << QKeySequence(Qt::SHIFT | Qt::Key_A) << false;
        QTest::newRow("Shift+1") << QKeySequence(Qt::SHIFT | Qt::Key_1) << false;
        QTest::newRow("Shift+Space") << QKeySequence(Qt::SHIFT | Qt::Key_Space) << false;
        QTest::newRow("Shift+keypad 1")
            << QKeySequence(QKeyCombination(Qt::ShiftModifier | Qt::KeypadModifier, Qt::Key_1)) << false;
        QTest::newRow("Ctrl+Shift+A") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A) << true;
        QTest::newRow("Shift+Left") << QKeySequence(Qt::SHIFT | Qt::Key_Left) << true;
    }

    // The refusal says why, so that the recorder and the dialog can show it.
    void shiftAloneIsRefusedWithAReason()
    {
        QVERIFY2(ShortcutTable::refusal(QKeySequence(Qt::SHIFT | Qt::Key_A))
                     .contains(QLatin1String("Ctrl, Alt or Super")),
            qPrintable(ShortcutTable::refusal(QKeySequence(Qt::SHIFT | Qt::Key_A))));
        QVERIFY(ShortcutTable::refusal(QKeySequence(Qt::CTRL | Qt::Key_A)).isEmpty());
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
