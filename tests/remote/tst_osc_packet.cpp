// The OSC reader against packets written by hand, byte for byte: what it reads from good
// ones, that any fault anywhere drops the whole packet, and that what the writer makes reads
// back (the writer's bytes are also checked by oscdump in tst_osc_server).

#include "osc_client.h"
#include "remote/osc_packet.h"
#include "test_env.h"

#include <QStringList>

using namespace blorp;
using namespace TestOsc;

namespace {

QString describe(const osc::Argument &argument)
{
    struct Visitor
    {
        QString operator()(std::int32_t v) const { return QStringLiteral("i:%1").arg(v); }
        QString operator()(std::int64_t v) const { return QStringLiteral("h:%1").arg(v); }
        QString operator()(float v) const { return QStringLiteral("f:%1").arg(double(v)); }
        QString operator()(double v) const { return QStringLiteral("d:%1").arg(v); }
        QString operator()(std::string_view v) const
        {
            return QStringLiteral("s:") + QString::fromUtf8(v.data(), qsizetype(v.size()));
        }
        QString operator()(const osc::Blob &v) const { return QStringLiteral("b:%1").arg(v.bytes.size()); }
        QString operator()(const osc::TimeTag &v) const { return QStringLiteral("t:%1").arg(v.value); }
        QString operator()(bool v) const { return v ? QStringLiteral("T") : QStringLiteral("F"); }
        QString operator()(osc::Nil) const { return QStringLiteral("N"); }
        QString operator()(osc::Impulse) const { return QStringLiteral("I"); }
    };
    return std::visit(Visitor{}, argument);
}

// Every message read, one line each: "address arg arg"; a message with more arguments than
// are kept shows its count instead. None: the packet was refused.
std::optional<QStringList> read(const QByteArray &packet)
{
    QStringList lines;
    const bool read = osc::readPacket(
        std::string_view(packet.constData(), size_t(packet.size())), [&](const osc::Message &message) {
            QString line = QString::fromUtf8(message.address.data(), qsizetype(message.address.size()));
            if (const auto arguments = message.arguments()) {
                for (const osc::Argument &argument : *arguments)
                    line += QLatin1Char(' ') + describe(argument);
            } else {
                line += QStringLiteral(" (%1 arguments)").arg(message.argumentCount);
            }
            lines.append(line);
        });
    if (!read) {
        if (!lines.isEmpty())
            qWarning() << "a refused packet was visited:" << lines;
        return std::nullopt;
    }
    return lines;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out.append(char(value));
    return out;
}

} // namespace

class TestOscPacket : public QObject
{
    Q_OBJECT

private slots:
    void readsWellFormedPackets_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("no arguments") << message("/stop") << QStringList{"/stop"};
        QTest::newRow("int") << message("/play", "i", i32(7)) << QStringList{"/play i:7"};
        QTest::newRow("negative int") << message("/play", "i", i32(0xFFFFFFFE)) << QStringList{"/play i:-2"};
        QTest::newRow("float") << message("/volume", "f", f32(0.25F)) << QStringList{"/volume f:0.25"};
        // Strings of 3 and 4 bytes: one NUL fills the first word, the second needs a word of NULs.
        QTest::newRow("string, 3 bytes") << message("/play", "s", str("abc")) << QStringList{"/play s:abc"};
        QTest::newRow("string, 4 bytes") << message("/play", "s", str("abcd")) << QStringList{"/play s:abcd"};
        QTest::newRow("empty string") << message("/play", "s", str("")) << QStringList{"/play s:"};
        QTest::newRow("UTF-8 string")
            << message("/play", "s", str("Pl\xc3\xa9")) << QStringList{"/play s:Plé"};
        QTest::newRow("blob, padded")
            << message("/x", "b", i32(5) + QByteArray("hello\0\0\0", 8)) << QStringList{"/x b:5"};
        QTest::newRow("empty blob") << message("/x", "b", i32(0)) << QStringList{"/x b:0"};
        QTest::newRow("64-bit and double")
            << message("/x", "hd", i32(1) + i32(0) + bytes({0x3f, 0xf8, 0, 0, 0, 0, 0, 0}))
            << QStringList{"/x h:4294967296 d:1.5"};
        QTest::newRow("tags without data") << message("/x", "TFNI") << QStringList{"/x T F N I"};
        QTest::newRow("char, colour, MIDI, time tag")
            << message("/x", "crmt", i32(65) + i32(1) + i32(2) + i32(0) + i32(9))
            << QStringList{"/x i:65 i:1 i:2 t:9"};
        QTest::newRow("more arguments than kept")
            << message("/x", "iiiii", i32(1) + i32(2) + i32(3) + i32(4) + i32(5))
            << QStringList{"/x (5 arguments)"};
        QTest::newRow("bundle, in order")
            << bundle({message("/page", "i", i32(2)), message("/play", "s", str("a"))})
            << QStringList{"/page i:2", "/play s:a"};
        QTest::newRow("empty bundle") << bundle({}) << QStringList{};
        QTest::newRow("nested bundles, depth first")
            << bundle({bundle({message("/a"), bundle({message("/b")})}), message("/c")})
            << QStringList{"/a", "/b", "/c"};
    }

    void readsWellFormedPackets()
    {
        QFETCH(QByteArray, packet);
        QFETCH(QStringList, expected);
        QCOMPARE(read(packet), std::optional<QStringList>(expected));
    }

    // Each is refused whole, and nothing of it is visited (the good /stop beside a bad part
    // included).
    void refusesMalformedPackets_data()
    {
        QTest::addColumn<QByteArray>("packet");

        const QByteArray stop = message("/stop");
        QByteArray nested = message("/stop");
        for (int depth = 0; depth < osc::maxBundleDepth + 1; ++depth)
            nested = bundle({nested});

        QTest::newRow("empty packet") << QByteArray();
        QTest::newRow("not a multiple of four") << stop + "x";
        QTest::newRow("no type tags") << str("/stop");
        QTest::newRow("type tags without comma") << str("/stop") + str("i") + i32(1);
        QTest::newRow("address without slash") << message("stop");
        QTest::newRow("empty address") << message("");
        QTest::newRow("string without NUL") << QByteArray("/stop,ab");
        QTest::newRow("padding not NUL") << QByteArray("/stop\0x\0,\0\0\0", 12);
        QTest::newRow("argument missing") << message("/play", "ii", i32(1));
        QTest::newRow("bytes after the arguments") << message("/play", "i", i32(1) + i32(2));
        QTest::newRow("string argument without NUL") << message("/play", "s", "abcd");
        QTest::newRow("unknown type tag") << message("/play", "q", i32(1));
        QTest::newRow("array") << message("/play", "[i]", i32(1));
        QTest::newRow("blob longer than the packet") << message("/x", "b", i32(9) + "12345678");
        QTest::newRow("blob of 4 GiB") << message("/x", "b", i32(0xFFFFFFFF) + i32(0));
        QTest::newRow("blob padding not NUL") << message("/x", "b", i32(1) + "abcd");
        QTest::newRow("bundle without time tag") << str("#bundle") + i32(0);
        QTest::newRow("bundle tag misspelt") << str("#bundlx") + i32(0) + i32(1) + i32(stop.size()) + stop;
        QTest::newRow("element longer than the bundle")
            << str("#bundle") + i32(0) + i32(1) + i32(stop.size() + 4) + stop;
        QTest::newRow("element size of 2 GiB") << str("#bundle") + i32(0) + i32(1) + i32(0x7FFFFFFF) + stop;
        QTest::newRow("empty element") << str("#bundle") + i32(0) + i32(1) + i32(0) + stop;
        QTest::newRow("element size not a multiple of four")
            << str("#bundle") + i32(0) + i32(1) + i32(stop.size() + 2) + stop + QByteArray(4, '\0');
        QTest::newRow("element neither message nor bundle") << bundle({stop, i32(5)});
        QTest::newRow("one bad message beside a good one") << bundle({stop, message("/play", "ii", i32(1))});
        QTest::newRow("nested deeper than allowed") << nested;
        QTest::newRow("larger than 64 KiB")
            << message("/x", "b", i32(osc::maxPacketSize) + QByteArray(int(osc::maxPacketSize), 'a'));
    }

    void refusesMalformedPackets()
    {
        QFETCH(QByteArray, packet);
        QCOMPARE(read(packet), std::nullopt);
    }

    void nestingUpToTheLimitIsRead()
    {
        QByteArray nested = message("/stop");
        for (int depth = 0; depth < osc::maxBundleDepth; ++depth)
            nested = bundle({nested});
        QCOMPARE(read(nested), std::optional<QStringList>(QStringList{"/stop"}));
    }

    void writerBytes_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("int") << QByteArray::fromStdString(
            osc::MessageWriter("/page").add(std::int32_t(3)).bytes())
                             << message("/page", "i", i32(3));
        QTest::newRow("nothing") << QByteArray::fromStdString(osc::MessageWriter("/stopped").bytes())
                                 << message("/stopped");
        QTest::newRow("strings and float")
            << QByteArray::fromStdString(osc::MessageWriter("/playing").add("abcd").add("").add(1.5F).bytes())
            << message("/playing", "ssf", str("abcd") + str("") + f32(1.5F));
        // A NUL would end the string early for the reader on the other side.
        QTest::newRow("NUL inside a string")
            << QByteArray::fromStdString(osc::MessageWriter("/p").add(std::string_view("ab\0cd", 5)).bytes())
            << message("/p", "s", str("ab"));
    }

    void writerBytes()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, expected);
        QCOMPARE(written.toHex(' '), expected.toHex(' '));
    }
};

BLORP_TEST_MAIN(TestOscPacket)
#include "tst_osc_packet.moc"
