// The emulator's command parser under arbitrary line input. Each input runs
// under several switch settings, fed at once and in small pieces; every
// answer is checked against a model of the controller kept here.

#include "fuzz/Require.h"
#include "sim/Engine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

const sim::TimePoint Now = sim::TimePoint{} + std::chrono::hours(1);

// Longest command line the engine keeps, and the mark it adds past that.
constexpr std::size_t MaxCommand = 256 + 3;

sim::Options Profile(int n)
{
    sim::Options o;
    switch (n) {
    case 0: // a well-behaved controller
        break;
    case 1:
        o.Pacing = false;
        o.Junk = true;
        o.DropAck = 2;
        o.LongFirstText = true;
        o.Flood = 64;
        o.AckDelayMs = 1500;
        break;
    case 2:
        o.Pacing = false;
        o.Silent = true;
        o.ShortDump = 5;
        o.HangupAfter = 3;
        break;
    default:
        o.DropAck = 1;
        o.ShortDump = 0;
        o.HangupAfter = 40;
        break;
    }
    return o;
}
constexpr int Profiles = 4;

bool IsUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool UpperHex(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), IsUpperHex);
}

int HexNumber(std::string_view s)
{
    int v = 0;
    for (char c : s)
        v = v * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
    return v;
}

enum class Kind { Invalid, Oscillator, Rssi, Dump, Write };

// The command set, as the program sends it (without CR LF).
Kind Classify(std::string_view c)
{
    if (c == "C_S")
        return Kind::Rssi;
    if (c == "C_R")
        return Kind::Dump;
    if ((c.substr(0, 3) == "C_B" || c.substr(0, 3) == "C_C") && c.size() == 15 && UpperHex(c.substr(3)))
        return Kind::Oscillator;
    if (c.substr(0, 3) == "C_W" && c.size() == 13 && UpperHex(c.substr(3))
        && HexNumber(c.substr(3, 2)) < sim::RecordCount)
        return Kind::Write;
    return Kind::Invalid;
}

// Junk may hold anything but the bytes that would end a text or pass for an
// acknowledgement.
bool HarmlessJunk(std::string_view junk)
{
    return junk.find_first_of("=\r\n") == std::string_view::npos;
}

// One engine and what a controller with its switches must have done so far.
class Run
{
public:
    explicit Run(int profile)
        : options_(Profile(profile))
        , engine_(options_)
        , records_(sim::FactoryEeprom())
    { }

    void Feed(std::string_view bytes)
    {
        const std::size_t before = engine_.Exchanges().size();
        const std::vector<sim::OutByte> out = engine_.Feed(bytes, Now);
        out_.insert(out_.end(), out.begin(), out.end());

        std::string sent;
        for (std::size_t k = 0; k < out.size(); ++k) {
            sent += out[k].Byte;
            FUZZ_REQUIRE(out[k].Due >= Now);
            FUZZ_REQUIRE(k == 0 || out[k].Due >= out[k - 1].Due);
        }
        std::string answered;
        const auto &exchanges = engine_.Exchanges();
        for (std::size_t k = before; k < exchanges.size(); ++k) {
            Check(exchanges[k]);
            answered += exchanges[k].Answer;
        }
        // Nothing leaves the line that is not some command's answer.
        FUZZ_REQUIRE(sent == answered);

        for (const std::string &line : engine_.TakeLines())
            for (char c : line)
                FUZZ_REQUIRE(c >= 0x20 && c < 0x7F);
        FUZZ_REQUIRE(engine_.MalformedCount() == malformed_);
        FUZZ_REQUIRE(engine_.CommandCount() == commands_);
        FUZZ_REQUIRE(engine_.AckCount() == acks_);
        if (options_.HangupAfter > 0)
            FUZZ_REQUIRE(commands_ <= options_.HangupAfter);
    }

    // Records and oscillator sets at the end; on the way, every dump reply
    // has already been compared with the model's records.
    void CheckState() const
    {
        FUZZ_REQUIRE(engine_.Records() == records_);
        for (const std::string &r : engine_.Records())
            FUZZ_REQUIRE(r.size() == 8 && UpperHex(r));
        FUZZ_REQUIRE(engine_.Registers(40) == registers40_);
        FUZZ_REQUIRE(engine_.Registers(29) == registers29_);
    }

    const sim::Engine &Engine() const { return engine_; }
    const std::vector<sim::OutByte> &Out() const { return out_; }

private:
    enum class Dialogue { None, First, Second };

    void Check(const sim::Exchange &e)
    {
        const auto &texts = sim::RssiTexts(options_.LongFirstText);
        std::string body;
        std::string_view answer = e.Answer;

        if (e.Command == "\r") {
            // A lone CR moves a running RSSI dialogue on, and is harmless otherwise.
            FUZZ_REQUIRE(!e.Malformed);
            if (dialogue_ == Dialogue::First) {
                body = texts[1];
                dialogue_ = Dialogue::Second;
            } else if (dialogue_ == Dialogue::Second) {
                body = texts[2];
                dialogue_ = Dialogue::None;
            }
        } else {
            ++commands_;
            dialogue_ = Dialogue::None;
            FUZZ_REQUIRE(e.Command.size() <= MaxCommand);
            FUZZ_REQUIRE(e.Command.find('\n') == std::string::npos);
            if (commands_ == 1 && options_.Flood > 0) {
                FUZZ_REQUIRE(answer.size() >= std::size_t(options_.Flood));
                FUZZ_REQUIRE(HarmlessJunk(answer.substr(0, std::size_t(options_.Flood))));
                answer.remove_prefix(std::size_t(options_.Flood));
            }
            const Kind kind = Classify(e.Command);
            // A command taken must be one of the set; the converse needs the
            // CR, which the exchange does not show.
            if (e.Malformed) {
                ++malformed_;
            } else {
                FUZZ_REQUIRE(kind != Kind::Invalid);
                Apply(kind, e.Command, body);
            }
        }

        if (body.empty()) {
            FUZZ_REQUIRE(answer.empty());
            return;
        }
        if (options_.Junk) {
            // One to four junk bytes, a NUL among them, then the reply.
            FUZZ_REQUIRE(answer.size() > body.size() && answer.size() <= body.size() + 4);
            const std::string_view junk = answer.substr(0, answer.size() - body.size());
            FUZZ_REQUIRE(HarmlessJunk(junk) && junk.find('\0') != std::string_view::npos);
            answer.remove_prefix(junk.size());
        }
        FUZZ_REQUIRE(answer == body);
    }

    void Apply(Kind kind, const std::string &command, std::string &body)
    {
        switch (kind) {
        case Kind::Oscillator: (command[2] == 'B' ? registers40_ : registers29_) = command.substr(3); break;
        case Kind::Rssi:
            body = sim::RssiTexts(options_.LongFirstText)[0];
            dialogue_ = Dialogue::First;
            break;
        case Kind::Dump: {
            const int count = options_.ShortDump < 0 ? sim::RecordCount : options_.ShortDump;
            body = sim::DumpLead;
            for (int i = 0; i < count; ++i)
                body += records_[std::size_t(i)];
            body += '\n';
            break;
        }
        case Kind::Write:
            records_[std::size_t(HexNumber(std::string_view(command).substr(3, 2)))] = command.substr(5);
            ++writes_;
            if (!options_.Silent && !(options_.DropAck > 0 && writes_ % options_.DropAck == 0)) {
                body = "=";
                ++acks_;
            }
            break;
        case Kind::Invalid: break;
        }
    }

    sim::Options options_;
    sim::Engine engine_;
    sim::Eeprom records_;
    std::string registers40_ = sim::Nominal40;
    std::string registers29_ = sim::Nominal29;
    Dialogue dialogue_ = Dialogue::None;
    int commands_ = 0;
    int malformed_ = 0;
    int writes_ = 0;
    int acks_ = 0;
    std::vector<sim::OutByte> out_;
};

// Every valid command that starts the input or follows an LF and ends in
// CR LF must be taken, in order, whatever garbage lies between them, unless
// the controller has hung up.
void CheckNoCommandLost(std::string_view input, const sim::Engine &engine)
{
    std::vector<std::string_view> expected;
    for (std::size_t p = 0; p < input.size();) {
        const std::size_t lf = input.find('\n', p);
        if (lf == std::string_view::npos)
            break;
        if (lf > p && input[lf - 1] == '\r') {
            const std::string_view line = input.substr(p, lf - 1 - p);
            if (Classify(line) != Kind::Invalid)
                expected.push_back(line);
        }
        p = lf + 1;
    }
    std::size_t next = 0;
    for (const sim::Exchange &e : engine.Exchanges())
        if (next < expected.size() && !e.Malformed && e.Command == expected[next])
            ++next;
    FUZZ_REQUIRE(next == expected.size() || engine.HangupDue());
}

bool SameExchanges(const sim::Engine &a, const sim::Engine &b)
{
    const auto &x = a.Exchanges();
    const auto &y = b.Exchanges();
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const sim::Exchange &p, const sim::Exchange &q) {
        return p.Command == q.Command && p.Answer == q.Answer && p.Malformed == q.Malformed;
    });
}

bool SameOut(const std::vector<sim::OutByte> &a, const std::vector<sim::OutByte> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const sim::OutByte &p, const sim::OutByte &q) { return p.Byte == q.Byte && p.Due == q.Due; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    for (int profile = 0; profile < Profiles; ++profile) {
        Run whole(profile);
        whole.Feed(input);

        // A serial line delivers bytes in arbitrary pieces; the input's own
        // bytes choose the cuts so the fuzzer can steer them.
        Run pieces(profile);
        std::uint32_t h = 2166136261u;
        for (std::size_t p = 0; p < size;) {
            h = (h ^ data[p]) * 16777619u;
            const std::size_t n = std::min<std::size_t>(1 + h % 7, size - p);
            pieces.Feed(input.substr(p, n));
            p += n;
        }

        whole.CheckState();
        pieces.CheckState();
        FUZZ_REQUIRE(whole.Engine().Received() == input && pieces.Engine().Received() == input);
        FUZZ_REQUIRE(SameExchanges(whole.Engine(), pieces.Engine()));
        FUZZ_REQUIRE(SameOut(whole.Out(), pieces.Out()));
        CheckNoCommandLost(input, whole.Engine());
    }
    return 0;
}
