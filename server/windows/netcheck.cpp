/*
 * Turns what the system says of its networks and firewall into problems worded for the host, and
 * serves them to the operator page. netProblems works from its arguments alone: it finds the
 * profiles in use, tests each against the firewall's state and rules, and leaves the cause and the
 * wording to problemAt. netCheck feeds it fresh findings and stores the outcome under netMu. The
 * GET and the firewall POST answer from that stored copy and leave the slow work to detached
 * threads, so an answer shows the state before that work and the page has to ask again.
 */
#include "netcheck.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "json.h"
#include "lan.h"

// ---------------------------------------------------------------- what the findings say

static std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Five characters are enough for 65535, so longer items are refused even when their value would
// fit: "0008090" fails although it equals 8090. The digit test comes before parseInt so that
// "+8090" fails whatever parseInt accepts. Callers read v only after true.
static bool number(std::string_view s, int64_t& v) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string_view::npos &&
         parseInt(s, v) == IntParse::ok;
}

bool portsTake(std::string_view list, int64_t port) {
  list = trim(list);
  if (list.empty() || list == "*") return true;
  while (!list.empty()) {
    size_t comma = list.find(',');
    // Without a comma, substr(0, npos) takes the whole rest, and the next line then empties the
    // list to end the loop.
    std::string_view item = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item == "*") return true;
    // An open range fails by itself: "8090-" splits into "8090" and an empty text, which number
    // refuses. A reversed one such as "9000-8000" parses, but no port lies in it.
    size_t dash = item.find('-');
    int64_t lo, hi;
    if (dash == std::string_view::npos) {
      // A keyword is not a number, so it is passed over and the rest of the list still counts:
      // "RPC,8090" takes 8090 through its second item.
      if (number(item, lo) && lo == port) return true;
    } else if (number(trim(item.substr(0, dash)), lo) && number(trim(item.substr(dash + 1)), hi) && lo <= port &&
               port <= hi) {
      return true;
    }
  }
  return false;
}

// Says only that the rule concerns a TCP connection to port on this profile, not whether it allows
// or blocks; callers test r.allow themselves. A UDP rule (17) does not count, even one for every
// port.
static bool takes(const FwRule& r, int profile, int64_t port) {
  // 6 is TCP, 256 any protocol.
  return (r.profiles & profile) && (r.protocol == 6 || r.protocol == 256) && portsTake(r.ports, port);
}

namespace {

// The networks of one profile that hold a screen address.
struct Place {
  // Without repeats, in the order of the findings. Empty when the networks have no name, or when
  // the profile came only from the profiles in force.
  std::vector<std::string> names;
  // One Wi-Fi network is enough, so a profile with a cable and a Wi-Fi is worded as Wi-Fi.
  bool wifi = false;
};

}  // namespace

// The empty test on out marks the first name: A and B give «A» / «B», and no names give an empty
// text.
static std::string quoted(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "«" : " / «") + n + "»";
  return out;
}

// "στο Wi-Fi «Χ»", "στο δίκτυο «Χ»", "σε αυτό το δίκτυο".
static std::string where(const Place& at) {
  if (at.names.empty()) return at.wifi ? "σε αυτό το Wi-Fi" : "σε αυτό το δίκτυο";
  return (at.wifi ? "στο Wi-Fi " : "στο δίκτυο ") + quoted(at.names);
}

// "Το Wi-Fi «Χ»", "Το δίκτυο".
static std::string subject(const Place& at) {
  std::string s = at.wifi ? "Το Wi-Fi" : "Το δίκτυο";
  return at.names.empty() ? s : s + " " + quoted(at.names);
}

// Begins with a space because it is appended right after a full stop.
static const std::string toPage = " Η διόρθωση είναι στη σελίδα του προγράμματος.";
static const std::string askAdmin =
    "Είναι δίκτυο τομέα (εταιρικό), που το ρυθμίζει ο διαχειριστής του: ζητήστε του να επιτρέψει την καλβόρι.";

static NetProblem problemAt(int p, const Place& at, const NetFindings& f, int64_t port) {
  std::vector<const FwRule*> blocks, allows;
  for (const auto& r : f.rules)
    if (takes(r, p, port)) (r.allow ? allows : blocks).push_back(&r);
  bool fixable = p != fwDomain;  // the fix allows on private and public networks
  std::vector<std::string> fix;
  if (fixable) fix = {"firewall"};
  const std::string out = ": τα κινητά θα μείνουν έξω.";
  if (!blocks.empty()) {
    // A block rule that names this program is reported ahead of a foreign one, since it is the
    // kind the firewall fix turns off. When both kinds block, the foreign rule shows up once the
    // first is gone.
    auto mine = std::find_if(blocks.begin(), blocks.end(), [](const FwRule* r) { return r->program; });
    if (mine != blocks.end())
      return {"blocked", fix,
              "Το τείχος προστασίας των Windows μπλοκάρει την καλβόρι " + where(at) + out + (fixable ? toPage : ""),
              "Ένας κανόνας του τείχους προστασίας μπλοκάρει την καλβόρι " + where(at) +
                  " (τον αφήνει πίσω του το «Άκυρο» στην ερώτηση των Windows): τα κινητά δεν μπορούν να συνδεθούν.",
              fixable ? "Πατήστε «Να επιτραπεί η καλβόρι» και εγκρίνετε την ερώτηση των Windows: ο κανόνας που "
                        "μπλοκάρει απενεργοποιείται, και ένας νέος την επιτρέπει σε ιδιωτικά και δημόσια δίκτυα."
                      : askAdmin};
    // Only the first blocking rule is named, even if several block. No button is offered, as the
    // fix leaves rules that do not name this program alone.
    std::string rule = "«" + blocks.front()->name + "»", p10 = std::to_string(port);
    return {"blockedPort",
            {},
            "Ο κανόνας " + rule + " του τείχους προστασίας μπλοκάρει τη θύρα " + p10 + " " + where(at) + out,
            "Ο κανόνας " + rule + " του τείχους προστασίας μπλοκάρει τις εισερχόμενες συνδέσεις στη θύρα " + p10 + " " +
                where(at) + ": τα κινητά δεν μπορούν να συνδεθούν.",
            "Ο κανόνας δεν είναι της καλβόρι: απενεργοποιήστε τον στο «Τείχος προστασίας του Windows Defender με "
            "προηγμένη ασφάλεια» > «Κανόνες εισερχομένων», ή ξεκινήστε την καλβόρι σε άλλη θύρα."};
  }
  // Masking out p leaves the other profiles: for public, 7 & ~4 = 3, domain and private. With no
  // block rule left at this point, a hit means that the program has its permission, but not for
  // this network.
  bool allowedElsewhere = std::any_of(f.rules.begin(), f.rules.end(), [&](const FwRule& r) {
    return r.allow && r.program && takes(r, (fwDomain | fwPrivate | fwPublic) & ~p, port);
  });
  if (p == fwPublic && allowedElsewhere)
    return {"public",
            {"network", "firewall"},
            subject(at) + " είναι δημόσιο δίκτυο και το τείχος προστασίας αφήνει την καλβόρι μόνο στα ιδιωτικά" + out +
                toPage,
            subject(at) +
                " είναι δηλωμένο ως δημόσιο δίκτυο, και το τείχος προστασίας επιτρέπει την καλβόρι μόνο σε "
                "ιδιωτικά δίκτυα: τα κινητά δεν μπορούν να συνδεθούν.",
            "Αν είναι το δίκτυο του χώρου σας και το εμπιστεύεστε, δηλώστε το ιδιωτικό: «Ρυθμίσεις δικτύου» ανοίγει "
            "τη σελίδα των Windows, όπου στις ιδιότητες του δικτύου επιλέγετε «Ιδιωτικό». Αλλιώς, «Να επιτραπεί η "
            "καλβόρι» την επιτρέπει και στα δημόσια δίκτυα."};
  // A private rule on a domain network also ends here, with no fixes and the advice to ask the
  // administrator.
  return {"norule", fix,
          "Το τείχος προστασίας δεν έχει επιτρέψει ακόμη την καλβόρι " + where(at) + out +
              (fixable ? " Επίτρεψέ τη στην ερώτηση των Windows ή από τη σελίδα του προγράμματος." : ""),
          "Το τείχος προστασίας των Windows δεν έχει κανόνα που να επιτρέπει την καλβόρι " + where(at) +
              ": τα κινητά δεν μπορούν να συνδεθούν.",
          fixable ? "Αν τα Windows ρωτούν αν επιτρέπεται η πρόσβαση, πατήστε «Να επιτρέπεται». Αλλιώς πατήστε «Να "
                    "επιτραπεί η καλβόρι» και εγκρίνετε την ερώτηση των Windows."
                  : askAdmin};
}

std::vector<NetProblem> netProblems(const NetFindings& f, const std::vector<std::string>& ips, int64_t port) {
  std::vector<NetProblem> out;
  if (ips.empty()) return out;  // no network at all: the start texts say so
  // The profiles of the networks that the screens reach us on; those in
  // force when no network is known to hold a screen address or to have one.
  int inUse = 0;
  // True when some screen address has no known profile; the profiles in force then stand in for
  // it.
  bool unplaced = !f.networksKnown;
  // Indexed by the profile bit itself (1, 2 or 4), hence five slots, of which 0 and 3 stay unused.
  Place places[5];
  if (f.networksKnown) {
    bool matched = false;
    for (const auto& n : f.networks) {
      // A network without addresses is passed over too, since none_of holds for an empty list.
      if (std::none_of(n.ips.begin(), n.ips.end(),
                       [&](const std::string& ip) { return std::find(ips.begin(), ips.end(), ip) != ips.end(); }))
        continue;
      matched = true;
      // Lets only the three single bits through to index places; 0 or a mix of bits counts as
      // unplaced instead.
      if (n.profile != fwDomain && n.profile != fwPrivate && n.profile != fwPublic) {
        unplaced = true;
        continue;
      }
      inUse |= n.profile;
      Place& at = places[n.profile];
      if (!n.name.empty() && std::find(at.names.begin(), at.names.end(), n.name) == at.names.end())
        at.names.push_back(n.name);
      at.wifi = at.wifi || n.wifi;
    }
    unplaced = unplaced || !matched;
  }
  // Adds to the profiles already found instead of replacing them: a private network beside an
  // uncategorised one checks private and whatever is in force.
  if (unplaced && f.firewallKnown) inUse |= f.fwCurrent;
  if (f.firewallKnown)
    for (int p : {fwPublic, fwPrivate, fwDomain}) {
      if (!(inUse & p) || !(f.fwOn & p)) continue;  // an open profile lets every connection in
      // Comes before the rules are looked at, because this state overrides allow rules and can be
      // told even when the rules could not be read.
      if (f.fwShut & p) {
        const Place& at = places[p];
        out.push_back({"shut",
                       {},
                       "Το τείχος προστασίας αποκλείει κάθε εισερχόμενη σύνδεση " + where(at) +
                           ", και των επιτρεπόμενων προγραμμάτων: τα κινητά θα μείνουν έξω.",
                       "Το τείχος προστασίας αποκλείει κάθε εισερχόμενη σύνδεση " + where(at) +
                           ", ακόμη και των προγραμμάτων που επιτρέπει: τα κινητά δεν μπορούν να συνδεθούν.",
                       "Στην «Ασφάλεια των Windows» > «Τείχος προστασίας και προστασία δικτύου», επιλέξτε το δίκτυο "
                       "και καταργήστε το «Αποκλεισμός όλων των εισερχόμενων συνδέσεων»."});
        continue;
      }
      if (!f.rulesKnown) continue;
      bool allowed =
          std::any_of(f.rules.begin(), f.rules.end(), [&](const FwRule& r) { return r.allow && takes(r, p, port); });
      bool blocked =
          std::any_of(f.rules.begin(), f.rules.end(), [&](const FwRule& r) { return !r.allow && takes(r, p, port); });
      // A block rule wins over every allow rule; without one, an allow rule
      // or an open default lets the screens in.
      if (!blocked && (allowed || !(f.fwDefaultBlock & p))) continue;
      out.push_back(problemAt(p, places[p], f, port));
    }
  // Independent of the profiles above: it is added after their problems, and also when the
  // firewall's own state is unknown.
  if (f.productsKnown && !f.products.empty()) {
    std::string name = quoted(f.products);
    out.push_back({"other",
                   {},
                   "Τις εισερχόμενες συνδέσεις τις ελέγχει το " + name +
                       ": αν τα κινητά δεν συνδέονται, επίτρεψε εκεί την καλβόρι.",
                   "Τις εισερχόμενες συνδέσεις τις ελέγχει το " + name +
                       ", όχι το τείχος προστασίας των Windows, και η καλβόρι δεν βλέπει τους κανόνες του.",
                   "Αν τα κινητά δεν συνδέονται, επιτρέψτε την καλβόρι (ή τη θύρα " + std::to_string(port) +
                       ") στις ρυθμίσεις του " + name + "."});
  }
  return out;
}

// ---------------------------------------------------------------- the latest check and the fixes

// Held for the copies in and out of these values only; no other lock is
// taken while it is held.
static std::mutex netMu;
static std::vector<NetProblem> problems;
static NetFindings findings;
// Means something only once checked is true.
static std::chrono::steady_clock::time_point checkedAt;
static bool checked = false, checking = false, fixing = false;
// Empty before the first fix and while one runs.
static std::string lastFix;

static constexpr auto recheckAfter = std::chrono::seconds(2);

// Reads the system before taking netMu, so a slow read does not hold up the routes. If two calls
// overlap, the one that stores last wins.
std::vector<NetProblem> netCheck() {
  NetFindings f = netFindings();
  std::vector<NetProblem> found = netProblems(f, lanIPs(), port);
  std::lock_guard lock(netMu);
  findings = std::move(f);
  problems = found;
  // Taken after the read, so the result's age counts from its end and a check longer than
  // recheckAfter is not stale on arrival.
  checkedAt = std::chrono::steady_clock::now();
  checked = true;
  return found;
}

static std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& s : items) {
    // A size of 1 is the bracket alone, so the comma goes before each item but the first.
    if (out.size() > 1) out += ',';
    jsonString(out, s);
  }
  return out + "]";
}

static std::string jsonBool(bool b) { return b ? "true" : "false"; }

// GET /network's document; netMu is held.
static std::string networkDoc() {
  std::string items = "[";
  for (const auto& p : problems) {
    if (items.size() > 1) items += ',';
    // list gives finished JSON, which goes in as it is; the plain texts need jsonStr for their
    // quotes.
    items += jsonObject({{"fixes", list(p.fixes)},
                         {"id", jsonStr(p.id)},
                         {"line", jsonStr(p.line)},
                         {"text", jsonStr(p.text)},
                         {"todo", jsonStr(p.todo)}});
  }
  items += ']';
  std::string known = jsonObject({{"firewall", jsonBool(findings.firewallKnown)},
                                  {"networks", jsonBool(findings.networksKnown)},
                                  {"rules", jsonBool(findings.rulesKnown)}});
  return jsonObject({{"fixing", jsonBool(fixing)}, {"known", known}, {"last", jsonStr(lastFix)}, {"problems", items}});
}

void getNetwork(Answer& w, Request&) {
  std::string doc;
  bool again;
  {
    std::lock_guard lock(netMu);
    // Tested and claimed under one lock, so two requests arriving together start one check. While
    // a fix runs no check is started here, as the fix's thread makes its own.
    again = !checking && !fixing && (!checked || std::chrono::steady_clock::now() - checkedAt >= recheckAfter);
    if (again) checking = true;
    doc = networkDoc();
  }
  // The check may take a while: the answer is the latest one, and the page
  // asks again.
  if (again)
    std::thread([] {
      // netCheck locks netMu itself and a std::mutex cannot be locked twice by one thread, so the
      // lock below must come after it. Clearing checking last keeps a request from starting
      // another check before this result is stored.
      netCheck();
      std::lock_guard lock(netMu);
      checking = false;
    }).detach();
  send(w, 200, std::move(doc), "application/json");
}

void postFirewallFix(Answer& w, Request&) {
  std::string doc;
  bool start;
  {
    std::lock_guard lock(netMu);
    // A second POST during a fix starts nothing, but still gets 202 and the current document.
    start = !fixing;
    if (start) {
      fixing = true;
      lastFix.clear();
    }
    // Built after fixing is set, so the answer to the POST already shows the fix as running.
    doc = networkDoc();
  }
  // The prompt waits for the host, for as long as they take.
  if (start)
    std::thread([] {
      Elevated e = runElevatedFix();
      // Runs before fixing is cleared: a page that sees the fix ended also sees the problems as
      // they stand after it.
      netCheck();
      std::lock_guard lock(netMu);
      // Changed together with lastFix under one lock, so no answer shows an ended fix without its
      // outcome.
      fixing = false;
      lastFix = e == Elevated::done ? "done" : e == Elevated::cancelled ? "cancelled" : "failed";
    }).detach();
  send(w, 202, std::move(doc), "application/json");
}

void postNetworkSettings(Answer& w, Request&) {
  bool wifi = false;
  {
    std::lock_guard lock(netMu);
    // Looks at all connected networks, not just those holding a screen address. Before the first
    // check there are none, which opens the Ethernet page.
    for (const auto& n : findings.networks) wifi = wifi || n.wifi;
  }
  // Called with netMu released, so the other routes need not wait for the system.
  bool opened = openSettings(wifi ? "ms-settings:network-wifi" : "ms-settings:network-ethernet");
  send(w, 200, jsonObject({{"opened", jsonBool(opened)}}), "application/json");
}
