// A counter through a VISA library, loaded when first needed and never
// linked: the file named in the settings, else the name every VISA installs
// (visa64.dll on Windows; libvisa.so.0, librsvisa.so, libiovisa.so on
// Linux). where.resource is what the session opens, the settings' address
// what the failures name. No link when none can be loaded.
#include "counter/links/Links.h"

#include "counter/CounterLink.h"
#include "counter/CounterSettings.h"
#include "counter/Text.h"
#include "counter/WorkerLink.h"

#include <QLibrary>
#include <QMap>

#include <cstdint>
#include <mutex>
#include <type_traits>

namespace {

// The standard C interface of VISA, as the VISA standard declares it; only
// what the counter needs. ViUInt32 is 32 bits everywhere, ViAttrState as
// wide as a pointer.
using ViStatus = std::int32_t;
using ViSession = std::uint32_t;
using ViAttrState = std::uintptr_t;

#if defined(_WIN32) && !defined(_WIN64)
#define VI_FUNC __stdcall
#else
#define VI_FUNC
#endif

using ViOpenDefaultRM = ViStatus(VI_FUNC *)(ViSession *rm);
using ViOpen = ViStatus(VI_FUNC *)(ViSession rm, const char *resource, std::uint32_t mode, std::uint32_t timeoutMs,
                                   ViSession *vi);
using ViSetAttribute = ViStatus(VI_FUNC *)(ViSession vi, std::uint32_t attribute, ViAttrState value);
using ViWrite
    = ViStatus(VI_FUNC *)(ViSession vi, const unsigned char *data, std::uint32_t count, std::uint32_t *written);
using ViRead = ViStatus(VI_FUNC *)(ViSession vi, unsigned char *buffer, std::uint32_t count, std::uint32_t *got);
using ViClose = ViStatus(VI_FUNC *)(ViSession object);
using ViStatusDesc = ViStatus(VI_FUNC *)(ViSession object, ViStatus status, char description[256]);

constexpr std::uint32_t AttrTimeout = 0x3FFF001AU;
constexpr std::uint32_t AttrTermChar = 0x3FFF0018U;
constexpr std::uint32_t AttrTermCharEnabled = 0x3FFF0038U;
constexpr ViStatus ErrorTimeout = ViStatus(0xBFFF0015U);
constexpr std::uint32_t OpenTimeoutMs = 3000;

struct TVisaApi
{
    ViOpenDefaultRM openDefaultRM = nullptr;
    ViOpen open = nullptr;
    ViSetAttribute setAttribute = nullptr;
    ViWrite write = nullptr;
    ViRead read = nullptr;
    ViClose close = nullptr;
    ViStatusDesc statusDesc = nullptr;
    QLibrary *library = nullptr; // kept loaded for good

    counter::TFailure Failure(const QString &address, ViSession object, ViStatus status) const
    {
        char description[256] = {};
        if (statusDesc(object, status, description) < 0 || !description[0])
            qsnprintf(description, sizeof description, "status");
        description[255] = '\0';
        return counter::Fail(
            counter::FailureKind::Visa, address,
            QString::fromLatin1(description).trimmed() + QStringLiteral(" (0x")
                + QString::number(std::uint32_t(status), 16).toUpper().rightJustified(8, QLatin1Char('0'))
                + QStringLiteral(")"));
    }
};

// Loaded once per file and kept: a detached worker may still be inside it.
// *reason: the file and why it did not load.
const TVisaApi *LoadVisa(const QString &file, QString *reason)
{
    // Never destroyed, so the libraries outlive every worker, to the process's end.
    static auto *loaded = new QMap<QString, TVisaApi *>;
    // The window's thread and a search's load alike.
    static std::mutex loading;
    const std::lock_guard guard(loading);
    QStringList names;
    if (!file.isEmpty()) {
        names << file;
    } else {
#ifdef Q_OS_WIN
#if Q_PROCESSOR_WORDSIZE == 8
        names << QStringLiteral("visa64");
#else
        names << QStringLiteral("visa32");
#endif
#else
        names << QStringLiteral("libvisa.so.0") << QStringLiteral("librsvisa.so") << QStringLiteral("libiovisa.so")
              << QStringLiteral("libvisa.so");
#endif
    }
    for (const QString &name : names) {
        if (TVisaApi *api = loaded->value(name))
            return api;
        auto *library = new QLibrary(name);
        if (!library->load()) {
            if (!file.isEmpty() && reason)
                *reason = file + QStringLiteral(": ") + library->errorString();
            delete library;
            continue;
        }
        auto api = std::make_unique<TVisaApi>();
        api->library = library;
        const auto take = [&](auto &fn, const char *symbol) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(library->resolve(symbol));
            if (!fn && reason && reason->isEmpty())
                *reason = name + QStringLiteral(": no ") + QLatin1String(symbol);
            return fn != nullptr;
        };
        if (take(api->openDefaultRM, "viOpenDefaultRM") && take(api->open, "viOpen")
            && take(api->setAttribute, "viSetAttribute") && take(api->write, "viWrite") && take(api->read, "viRead")
            && take(api->close, "viClose") && take(api->statusDesc, "viStatusDesc")) {
            loaded->insert(name, api.get());
            return api.release();
        }
        library->unload();
        delete library;
        return nullptr;
    }
    return nullptr;
}

// The VISA calls of one session, in order, on its link's worker thread.
// Its reads wait as long as the session's own time-out, set on opening.
class TVisaSession : public TBlockingSession
{
public:
    TVisaSession(const TVisaApi &api, QString address, QByteArray resource, std::uint32_t readMs)
        : api(api)
        , address(std::move(address))
        , resource(std::move(resource))
        , readMs(readMs)
    { }

    ~TVisaSession() override
    {
        if (vi)
            api.close(vi);
        if (rm)
            api.close(rm);
    }

    bool Open(counter::TFailure *failure) override
    {
        ViStatus status = api.openDefaultRM(&rm);
        if (status < 0) {
            rm = 0;
            *failure = api.Failure(address, 0, status);
            return false;
        }
        status = api.open(rm, resource.constData(), 0, OpenTimeoutMs, &vi);
        if (status >= 0)
            status = api.setAttribute(vi, AttrTimeout, readMs);
        if (status >= 0)
            status = api.setAttribute(vi, AttrTermChar, '\n');
        if (status >= 0)
            status = api.setAttribute(vi, AttrTermCharEnabled, 1);
        if (status < 0) {
            *failure = api.Failure(address, rm, status);
            return false;
        }
        return true;
    }

    bool Write(const QByteArray &bytes, counter::TFailure *failure) override
    {
        std::uint32_t written = 0;
        const ViStatus status = api.write(vi, reinterpret_cast<const unsigned char *>(bytes.constData()),
                                          std::uint32_t(bytes.size()), &written);
        if (status < 0)
            *failure = api.Failure(address, vi, status);
        return status >= 0;
    }

    bool Read(QByteArray *bytes, int, counter::TFailure *failure) override
    {
        unsigned char buffer[512];
        std::uint32_t got = 0;
        const ViStatus status = api.read(vi, buffer, sizeof buffer, &got);
        if (status < 0 && status != ErrorTimeout) {
            *failure = api.Failure(address, vi, status);
            return false;
        }
        bytes->append(reinterpret_cast<const char *>(buffer), qsizetype(got));
        return true;
    }

private:
    const TVisaApi &api;
    const QString address;
    const QByteArray resource;
    const std::uint32_t readMs;
    ViSession rm = 0, vi = 0;
};

} // namespace

namespace {

std::unique_ptr<TCounterLink> MakeVisaLink(const counter::Address &where, const CounterSettings &settings,
                                           counter::TFailure *failure, QObject *owner)
{
    const QString address = settings.Address;
    QString why;
    const TVisaApi *api = LoadVisa(settings.VisaLibrary, &why);
    if (!api) {
        if (failure) {
            if (!why.isEmpty())
                *failure = counter::Fail(counter::FailureKind::CannotLoad, address, why);
            else if (where.gpibPrimary >= 0)
                // A LAN/GPIB gateway reaches the same instrument without VISA.
                *failure = counter::Fail(counter::FailureKind::NeedsGateway, address,
                                         QStringLiteral("TCPIP0::gw::gpib%1,%2::INSTR")
                                             .arg(where.gpibBoard)
                                             .arg(where.gpibPrimary));
            else
                *failure = counter::Fail(counter::FailureKind::NoLibrary, address);
        }
        return nullptr;
    }
    // Its own time-out and two seconds for the library to give up.
    const TWorkerLinkTimes times = WorkerLinkTimes(settings, int(OpenTimeoutMs), 2000);
    // The reply line of a query, or the next line of a stream.
    const auto readMs = std::uint32_t(times.ReadMs);
    return MakeWorkerLink(
        address,
        [api, address, resource = QString::fromStdString(where.resource).toLatin1(), readMs] {
            return std::make_unique<TVisaSession>(*api, address, resource, readMs);
        },
        times, counter::Fail(counter::FailureKind::NoAnswer, address, QString::number(times.OpenMs / 1000)), owner,
        counter::Fail(counter::FailureKind::SessionEnded, address));
}

// VISA's resource search for "?*INSTR", each resource found asked "*IDN?"
// within timeoutMs: address and answer. Blocks; nothing without a library.
QList<QPair<QString, QString>> FindVisaCounters(const QString &library, int timeoutMs)
{
    QList<QPair<QString, QString>> found;
    QString why;
    const TVisaApi *api = LoadVisa(library, &why);
    if (!api)
        return found;
    // Not every VISA the links can use searches: looked up only here.
    using ViFindRsrc = ViStatus(VI_FUNC *)(ViSession rm, const char *expression, std::uint32_t *list,
                                           std::uint32_t *count, char description[256]);
    using ViFindNext = ViStatus(VI_FUNC *)(std::uint32_t list, char description[256]);
    const auto findRsrc = reinterpret_cast<ViFindRsrc>(api->library->resolve("viFindRsrc"));
    const auto findNext = reinterpret_cast<ViFindNext>(api->library->resolve("viFindNext"));
    ViSession rm = 0;
    if (!findRsrc || !findNext || api->openDefaultRM(&rm) < 0)
        return found;
    std::uint32_t list = 0, count = 0;
    char description[256] = {};
    QStringList resources;
    if (findRsrc(rm, "?*INSTR", &list, &count, description) >= 0) {
        for (std::uint32_t i = 0; i < count && i < 256; ++i) {
            if (i > 0 && findNext(list, description) < 0)
                break;
            description[255] = '\0';
            resources << QString::fromLatin1(description);
        }
        api->close(list);
    }
    for (const QString &resource : resources) {
        ViSession vi = 0;
        const QByteArray name = resource.toLatin1();
        if (api->open(rm, name.constData(), 0, std::uint32_t(timeoutMs), &vi) < 0)
            continue;
        api->setAttribute(vi, AttrTimeout, ViAttrState(timeoutMs));
        api->setAttribute(vi, AttrTermChar, '\n');
        api->setAttribute(vi, AttrTermCharEnabled, 1);
        std::uint32_t written = 0, got = 0;
        unsigned char buffer[256] = {};
        QString identity;
        if (api->write(vi, reinterpret_cast<const unsigned char *>("*IDN?\n"), 6, &written) >= 0
            && api->read(vi, buffer, sizeof buffer - 1, &got) >= 0)
            identity = CleanLine(QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(got)));
        api->close(vi);
        found << qMakePair(resource, identity);
    }
    api->close(rm);
    return found;
}

std::vector<TSearchSource> VisaSources(const TSearchOptions &options, int askMs)
{
    return {{QStringLiteral("VISA"), [library = options.VisaLibrary, askMs](TSearchSink &to) {
                 for (const auto &[address, identity] : FindVisaCounters(library, askMs))
                     to.Post({address, identity});
             }}};
}

} // namespace

const TCounterTransport counter::links::Visa = {counter::Transport::Visa, "VISA", true, MakeVisaLink, VisaSources};

#ifndef SI571_NATIVE_INSTR
// Without the native links, VXI-11 and USBTMC go through VISA, and VISA's search lists them.
const TCounterTransport counter::links::Vxi11 = {counter::Transport::Vxi11, "VXI-11", false, MakeVisaLink, nullptr};
const TCounterTransport counter::links::Usbtmc = {counter::Transport::Usbtmc, "USBTMC", false, MakeVisaLink, nullptr};
#endif
