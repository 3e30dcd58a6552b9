// What the fuzz targets share: a check that turns a broken property into a crash libFuzzer
// records (with the input that caused it), a folder made afresh for each input, and the Qt
// application object that session code needs.
#pragma once

#include <QByteArray>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

// Prints what went wrong and aborts, so that the input becomes a crash artifact.
[[noreturn]] void FuzzFailure(const char* file, int line, const char* condition,
                              const QString& detail);

#define FUZZ_CHECK(condition, detail)                                                         \
    do {                                                                                      \
        if (!(condition))                                                                     \
            FuzzFailure(__FILE__, __LINE__, #condition, (detail));                            \
    } while (0)

// Printable form of bytes for failure texts: C escapes for everything outside ASCII.
QString Escaped(const QByteArray& bytes);

// A folder for one input under the system's temporary folder; it and everything in it are
// removed when the object goes.
class CFuzzFolder
{
public:
    CFuzzFolder();
    ~CFuzzFolder();
    CFuzzFolder(const CFuzzFolder&) = delete;
    CFuzzFolder& operator=(const CFuzzFolder&) = delete;

    const QString& Path() const { return m_path; }
    QString File(const QString& name) const { return m_path + QLatin1Char('/') + name; }

private:
    QString m_path;
};

// Writes `bytes` to `path`; aborts when the file cannot be written (the machine, not the input,
// is then at fault).
void WriteFuzzFile(const QString& path, const QByteArray& bytes);

// The rest of the provider's bytes, or up to `max` of them, as a byte array.
QByteArray TakeBytes(FuzzedDataProvider& data, size_t max = SIZE_MAX);

// Creates the QCoreApplication once, for targets whose code needs one (socket notifiers,
// timers). Call from LLVMFuzzerInitialize.
void InitFuzzApplication(int* argc, char*** argv);
