/*
 * Helpers the fuzz targets share: broken properties print to stderr and abort so libFuzzer keeps
 * the input, bytes get escaped for messages, each input gets a temporary folder, and a Qt
 * application is made once.
 */
#include "fuzz_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

void FuzzFailure(const char* file, int line, const char* condition, const QString& detail)
{
    std::fprintf(stderr, "\n%s:%d: property broken: %s\n%s\n", file, line, condition,
                 detail.toLocal8Bit().constData());
    // The flush comes before abort so the message is not left in a buffer.
    std::fflush(stderr);
    std::abort();
}

QString Escaped(const QByteArray& bytes)
{
    QString text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is tested first and doubled, so escapes stay unambiguous; for example byte
        // 7 becomes \x07.
        if (b == '\\')
            text += QStringLiteral("\\\\");
        else if (b >= 0x20 && b < 0x7F)
            text += QLatin1Char(c);
        else if (b == '\r')
            text += QStringLiteral("\\r");
        else if (b == '\n')
            text += QStringLiteral("\\n");
        else
            text += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
    }
    return text;
}

CFuzzFolder::CFuzzFolder()
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/lark-fuzz-XXXXXX"));
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable byte array.
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    m_path = QFile::decodeName(pattern);
}

CFuzzFolder::~CFuzzFolder()
{
    QDir(m_path).removeRecursively();
}

void WriteFuzzFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
}

QByteArray TakeBytes(FuzzedDataProvider& data, size_t max)
{
    // SIZE_MAX, the default, takes every remaining byte rather than a random-length string.
    const std::string bytes = max == SIZE_MAX ? data.ConsumeRemainingBytesAsString()
                                              : data.ConsumeRandomLengthString(max);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

void InitFuzzApplication(int* argc, char*** argv)
{
    static QCoreApplication* application = nullptr;
    // The static pointer makes every later call do nothing.
    if (!application)
        application = new QCoreApplication(*argc, *argv);
}
