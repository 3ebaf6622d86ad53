// Generated game states for the benchmarks: what the operator page posts,
// grown with teams, players and past questions to about a wanted size.
// Written either compact, as the page sends it, or indented by two spaces
// as JSON.stringify(x, null, 2) writes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gen {

// Builds JSON text whose content repeats from run to run, at a size the caller steers. Writer
// appends tokens to one string and works out commas and indentation from a stack of open
// containers, while Rng feeds the value choices from a fixed seed. gameState passes one Writer and
// one Rng by reference through team, player and question, so an extra draw anywhere shifts the
// values after it. Keys must come directly before their values, each open needs its close, and
// take comes last because it moves the text out.
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  Writer& key(std::string_view k) {
    before();
    string(k);
    out_ += pretty_ ? ": " : ":";
    afterKey_ = true;
    return *this;
  }
  Writer& open(char c) {
    item();
    out_ += c;
    first_.push_back(true);
    return *this;
  }
  Writer& close(char c) {
    // An empty container closes on the same line, as [] or {}. Otherwise the pop comes before
    // newline(), so the bracket is indented at its parent's depth.
    bool empty = first_.back();
    first_.pop_back();
    if (pretty_ && !empty) newline();
    out_ += c;
    return *this;
  }
  Writer& str(std::string_view s) {
    item();
    string(s);
    return *this;
  }
  Writer& num(int64_t n) {
    item();
    out_ += std::to_string(n);
    return *this;
  }
  // Copied without quotes, escapes or checks, so the caller must pass a finished JSON token; num
  // only covers whole numbers.
  Writer& raw(std::string_view text) {  // a number written as JSON.stringify would
    item();
    out_ += text;
    return *this;
  }
  Writer& boolean(bool b) {
    item();
    out_ += b ? "true" : "false";
    return *this;
  }
  Writer& null() {
    item();
    out_ += "null";
    return *this;
  }
  std::string take() { return std::move(out_); }
  size_t size() const { return out_.size(); }

 private:
  void newline() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }
  void before() {
    // A top-level value has no container around it, so it gets neither comma nor line break.
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    if (pretty_) newline();
  }
  void item() {
    // key() has already written the comma and indentation for this member, so its value must not
    // write them again.
    if (afterKey_)
      afterKey_ = false;
    else
      before();
  }
  // The escapes JSON.stringify makes; other bytes, UTF-8 included, as they are.
  void string(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out_ += '"';
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fall into the
    // control-character branch.
    for (unsigned char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_ += hex[c >> 4];
            out_ += hex[c & 15];
          } else {
            out_ += char(c);
          }
      }
    }
    out_ += '"';
  }

  bool pretty_;
  bool afterKey_ = false;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  std::string out_;
};

// A linear congruential generator that relies on unsigned wraparound modulo 2^64. The shift keeps
// the upper 31 bits, because the low bits of such a generator repeat with short periods.
struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  // n must not be zero. The result lies in 0 to n - 1.
  uint32_t below(uint32_t n) { return next() % n; }
  template <class T, size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(N)];
  }
};

// clang-format off
inline constexpr const char* firstNames[] = {
    "Γιώργος", "Μαρία", "Νίκος", "Ελένη", "Κώστας", "Αικατερίνη", "Δημήτρης", "Σοφία", "Γιάννης",
    "Αναστασία", "Παναγιώτης", "Χριστίνα", "Βασίλης", "Ευαγγελία", "Θανάσης", "Δέσποινα", "Σταύρος", "Ζωή"};
inline constexpr const char* lastNames[] = {
    "Παπαδόπουλος", "Γεωργίου", "Οικονόμου", "Καραγιάννη", "Νικολάου", "Δημητρίου", "Αθανασίου",
    "Βλάχου", "Μακρή", "Σταματόπουλος", "Κωνσταντίνου", "Ιωάννου", "Χατζηδάκη", "Αλεξίου"};
inline constexpr const char* teamNames[] = {
    "Οι Αετοί", "Τα Κουκουνάρια", "Η Ομάδα του Βορρά", "Οι Σοφοί & οι Τρελοί", "Γαλάζια Κύματα", "Οι Αστρονόμοι",
    "Τα Λιοντάρια", "Οι Φιλόσοφοι του Καφενείου", "Ελιές & Ρίγανη", "Οι Ναυτικοί", "Κόκκινη Κλωστή", "Οι <Άγνωστοι>"};
inline constexpr const char* questions[] = {
    "Ποια είναι η πρωτεύουσα της Αυστραλίας;",
    "Σε ποιο έτος έγινε η πρώτη σύγχρονη Ολυμπιάδα στην Αθήνα;",
    "Ποιο είναι το ψηλότερο βουνό της Ελλάδας;",
    "Τι σημαίνει η λέξη \"φιλοξενία\" στα αγγλικά;",
    "Πόσα νησιά έχουν οι Κυκλάδες, αν μετρήσουμε μόνο τα κατοικημένα;",
    "Ποιος έγραψε την «Οδύσσεια»;",
    "Ποια θάλασσα βρίσκεται ανάμεσα σε Ελλάδα & Τουρκία;",
    "Αν x > 3 και x < 5, ποιος ακέραιος είναι ο x;",
    "Ποιο χημικό στοιχείο έχει σύμβολο Fe;",
    "Ποιος ζωγράφισε τη «Νύχτα με τα αστέρια»;",
    "Πόσα πλήκτρα έχει ένα συνηθισμένο πιάνο;",
    "Ποιο όργανο του σώματος φιλτράρει το αίμα;"};
inline constexpr const char* answers[] = {
    "Καμπέρα", "Σίδνεϊ", "Μελβούρνη", "1896", "1900", "Όλυμπος", "Σμόλικας", "hospitality", "Όμηρος",
    "Ησίοδος", "Αιγαίο", "Ιόνιο", "4", "Σίδηρος", "Βαν Γκογκ", "Μονέ", "88", "Τα νεφρά", "Το συκώτι",
    "Κανένα από τα παραπάνω", "Και τα δύο < τρία", "Ρ & Σ"};
// clang-format on

inline void player(Writer& w, Rng& r, int64_t now) {
  std::string name = std::string(r.pick(firstNames)) + " " + r.pick(lastNames);
  w.open('{');
  w.key("name").str(name);
  w.key("score").num(int64_t(r.below(40)));
  w.key("ready").boolean(r.below(4) != 0);
  w.key("joined").num(now - int64_t(r.below(3'600'000)));
  w.close('}');
}

inline void team(Writer& w, Rng& r, int i, int players, int64_t now) {
  w.open('{');
  // The index part keeps ids distinct within a state even if the random parts coincide: index 3
  // gives t1003k followed by a number below 2^20.
  w.key("id").str("t" + std::to_string(1000 + i) + "k" + std::to_string(r.below(1u << 20)));
  w.key("name").str(r.pick(teamNames));
  // The cast comes before the subtraction so that scores can go negative: a draw of 50 gives -50,
  // where unsigned arithmetic would wrap. The range is -100 to 1899.
  w.key("score").num(int64_t(r.below(2000)) - 100);
  w.key("streak").num(int64_t(r.below(6)));
  w.key("bonus").raw(r.below(2) ? "0.5" : "1.25");
  w.key("jokers").open('{').key("double").boolean(r.below(2)).key("skip").boolean(r.below(3) == 0).close('}');
  w.key("players").open('[');
  for (int p = 0; p < players; p++) player(w, r, now);
  w.close(']');
  w.close('}');
}

// An open question has -1 as its correct answer and lacks points, time and answeredBy; a revealed
// one has them all, so it is also longer.
inline void question(Writer& w, Rng& r, int n, bool revealed) {
  w.open('{');
  w.key("n").num(n);
  w.key("text").str(r.pick(questions));
  w.key("answers").open('[');
  for (int a = 0; a < 4; a++) w.str(r.pick(answers));
  w.close(']');
  w.key("correct").num(revealed ? int64_t(r.below(4)) : -1);
  w.key("revealed").boolean(revealed);
  w.key("pic").boolean(r.below(5) == 0);
  if (revealed) {
    w.key("points").num(10 * int64_t(1 + r.below(3)));
    // The decimal digit is 1 to 9, never 0, since JSON.stringify would write 12 and not 12.0.
    w.key("time").raw(std::to_string(r.below(30)) + "." + std::to_string(1 + r.below(9)));
    w.key("answeredBy").open('[');
    // k is drawn once, in the initialiser, and may be 0, which leaves an empty array. The same id
    // can be drawn twice.
    for (int t = 0, k = int(r.below(5)); t < k; t++) w.str("t" + std::to_string(1000 + r.below(60)));
    w.close(']');
  }
  w.close('}');
}

// The state at a given scale: teams grow to 60, then past questions pile up.
inline std::string gameState(int scale, bool pretty) {
  // The seed is fixed and `pretty` does not influence any draw, so both forms of one scale hold
  // the same values.
  Rng r{uint64_t(0x6b616c76u)};
  const int64_t now = 1734825600123;
  // Scale 8 gives 9 teams of 2 players and no history; scale 59 gives 60 teams of 5; scale 61
  // keeps those and adds 4 past questions.
  int teams = scale < 59 ? 1 + scale : 60;
  int players = scale < 59 ? std::min(2, scale / 4) : 5;
  int history = scale < 59 ? 0 : (scale - 59) * 2;
  Writer w(pretty);
  w.open('{');
  w.key("at").num(now);
  w.key("title").str("Κουίζ της Παρασκευής — τα <καλύτερα> & τα χειρότερα");
  w.key("phase").str("live");
  w.key("show").str("question");
  w.key("round").open('{').key("n").num(3).key("name").str("Γεωγραφία & Ιστορία").close('}');
  w.key("teams").open('[');
  for (int t = 0; t < teams; t++) team(w, r, t, players, now);
  w.close(']');
  // The pending key carries over into question(), whose opening brace becomes its value.
  w.key("q");
  question(w, r, history + 1, false);
  w.key("history").open('[');
  for (int h = 0; h < history; h++) question(w, r, h + 1, true);
  w.close(']');
  w.key("timer").open('{').key("total").num(30).key("endsAt").num(now + 30000).key("left").num(29500).close('}');
  w.key("note").str("Διάλειμμα 5' μετά τον γύρο:\n\"καφές\" & κουλουράκια");
  w.key("media").null();
  w.close('}');
  return w.take();
}

// The smallest scale whose document is at least `bytes` long.
inline int scaleFor(size_t bytes, bool pretty) {
  // Doubling finds an upper bound that is large enough, then bisection narrows it, relying on size
  // growing with scale. hi always stays a scale that reaches `bytes`; lo starts at 0, so scale 0
  // can be returned. Each probe builds a whole document.
  int lo = 0, hi = 1;
  while (gameState(hi, pretty).size() < bytes) hi *= 2;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (gameState(mid, pretty).size() < bytes)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// A picture document as the page posts it to /media: a base64 data URL.
inline std::string mediaDoc(size_t bytes) {
  static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Rng r{7};
  std::string doc = "{\"id\":\"m1734825600k3\",\"img\":\"data:image/jpeg;base64,";
  // Rounding down to a multiple of 4 gives base64 that needs no padding. The fixed text takes 54
  // bytes, so 1000 wanted gives 944 characters and 998 bytes in total. The comparison keeps the
  // unsigned subtraction from wrapping; at 54 or less, 4 characters are written.
  size_t n = bytes > doc.size() + 2 ? (bytes - doc.size() - 2) / 4 * 4 : 4;
  for (size_t i = 0; i < n; i++) doc += b64[r.below(64)];
  doc += "\"}";
  return doc;
}

}  // namespace gen
