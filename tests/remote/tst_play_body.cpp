#include "remote/play_body.h"
#include "test_env.h"

#include <stdexcept>

using namespace blorp;

namespace {

QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    for (QChar c : text)
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

// A JSON object of `count` distinct keys, then `last` as its final member.
QByteArray manyKeys(int count, const char *last)
{
    QByteArray body = "{";
    for (int i = 0; i < count; ++i)
        body += "\"k" + QByteArray::number(i) + "\":0,";
    return body + last + "}";
}

} // namespace

class TestPlayBody : public QObject
{
    Q_OBJECT

private slots:
    void charsetOf_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("charset"); // "<none>" when there is none

        QTest::newRow("none") << QByteArray("application/json") << QByteArray("<none>");
        QTest::newRow("empty") << QByteArray() << QByteArray("<none>");
        QTest::newRow("plain") << QByteArray("application/json; charset=utf-8") << QByteArray("utf-8");
        QTest::newRow("letter case of the name")
            << QByteArray("text/plain; CharSet=ISO-8859-1") << QByteArray("ISO-8859-1");
        QTest::newRow("quoted") << QByteArray("text/plain; charset=\"utf-16\"") << QByteArray("utf-16");
        QTest::newRow("followed by a parameter")
            << QByteArray("text/plain; charset=latin1 ; x=y") << QByteArray("latin1");
        QTest::newRow("trailing blanks") << QByteArray("text/plain; charset=utf-8 \t") << QByteArray("utf-8");
    }

    void charsetOf()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, charset);
        const auto found = PlayBody::charsetOf(contentType.toStdString());
        QCOMPARE(found ? QByteArray::fromStdString(*found) : QByteArray("<none>"), charset);
    }

    void clientName_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name"); // "<error>" when the body is refused

        const QByteArray json = "application/json";
        const QString unknown = QStringLiteral("Unknown Remote");
        const QString refused = QStringLiteral("<error>");
        QTest::newRow("empty body") << QByteArray() << QByteArray() << unknown;
        QTest::newRow("named") << json << QByteArray(R"({"clientName":"Ann"})") << "Ann";
        QTest::newRow("empty name kept") << json << QByteArray(R"({"clientName":""})") << "";
        QTest::newRow("null name") << json << QByteArray(R"({"clientName":null})") << unknown;
        QTest::newRow("no name") << json << QByteArray(R"({"other":[1,2]})") << unknown;
        QTest::newRow("other keys beside")
            << json << QByteArray(R"({"a":{"b":[]},"clientName":"Bo","c":1})") << "Bo";
        QTest::newRow("escaped name")
            << json << QByteArray(R"({"clientName":"Z\u00f6e"})") << QStringLiteral("Zöe");
        QTest::newRow("latin-1") << QByteArray("application/json; charset=ISO-8859-1")
                                 << QByteArray("{\"clientName\":\"J\xF6rg\"}") << QStringLiteral("Jörg");
        QTest::newRow("utf-16le") << QByteArray("application/json; charset=utf-16le")
                                  << utf16le(QStringLiteral(R"({"clientName":"Ü"})")) << QStringLiteral("Ü");
        QTest::newRow("long name cut")
            << json << QByteArray("{\"clientName\":\"") + QByteArray(100, 'n') + "\"}" << QString(64, 'n');
        QTest::newRow("cut never splits a pair")
            << json << QByteArray("{\"clientName\":\"") + QByteArray(63, 'n') + "\\ud83d\\ude00\"}"
            << QString(63, 'n');
        QTest::newRow("array") << json << QByteArray("[]") << refused;
        QTest::newRow("json null") << json << QByteArray("null") << refused;
        QTest::newRow("not json") << QByteArray() << QByteArray("hello") << refused;
        QTest::newRow("numeric name") << json << QByteArray(R"({"clientName":5})") << refused;
        QTest::newRow("unknown charset")
            << QByteArray("application/json; charset=klingon") << QByteArray("{}") << refused;
        QTest::newRow("invalid utf-8") << json << QByteArray("{\"clientName\":\"\xFF\"}") << refused;
        QTest::newRow("utf-16 with an odd trailing byte")
            << QByteArray("application/json; charset=utf-16le")
            << utf16le(QStringLiteral(R"({"clientName":"U"})")) + QByteArray(1, ' ') << refused;
        QTest::newRow("utf-8 ending inside a character")
            << json << QByteArray("{\"clientName\":\"V\"}\xC3") << refused;
        QTest::newRow("name repeated: the last counts")
            << json << QByteArray(R"({"clientName":"first","clientName":"last"})") << "last";
        QTest::newRow("name repeated, last of another type")
            << json << QByteArray(R"({"clientName":"first","clientName":7})") << refused;
        QTest::newRow("name inside a nested object is not the name")
            << json << QByteArray(R"({"inner":{"clientName":"deep"}})") << unknown;
        QTest::newRow("object name") << json << QByteArray(R"({"clientName":{"a":1}})") << refused;
        QTest::newRow("array name") << json << QByteArray(R"({"clientName":["a"]})") << refused;
        QTest::newRow("trailing garbage") << json << QByteArray(R"({"clientName":"W"} x)") << refused;
        QTest::newRow("many keys, name last") << json << manyKeys(20000, R"("clientName":"Many")") << "Many";
    }

    void clientName()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        QString got;
        try {
            got = PlayBody::clientName(contentType.toStdString(), body.toStdString());
        } catch (const std::runtime_error &error) {
            QVERIFY(*error.what());
            got = QStringLiteral("<error>");
        }
        QCOMPARE(got, name);
    }
};

BLORP_TEST_MAIN(TestPlayBody)
#include "tst_play_body.moc"
