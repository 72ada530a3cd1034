#include "report/writers/html/wait_graph_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "report/vocabulary.h"
#include "report/writers/html/html_text.h"

namespace {

constexpr double kNodeWidth = 132;
constexpr double kNodeHeight = 46;
constexpr double kMargin = 16;        // around everything drawn
constexpr double kGroupGap = 120;     // between rings and the side columns
constexpr double kNodeSpacing = 290;  // between neighbours on a ring
constexpr double kPairSpacing = 380;  // between the two of a ring of two
constexpr double kColumnGap = 64;     // between nodes of a side column
constexpr int kColumnLength = 8;      // nodes in one side column
constexpr double kBend = 34;          // an edge's curve, per parallel edge
constexpr double kLoopLift = 60;      // a self-wait's loop above its box
constexpr double kLabelGap = 8;       // between a curve and its label
constexpr double kCharWidth = 6.3;    // of the 11px label font, about
constexpr double kLabelHeight = 12;
constexpr double kPi = 3.14159265358979323846;

struct Point {
  double x = 0;
  double y = 0;
};

// The box everything drawn lies in.
struct Bounds {
  double left = 1e18, top = 1e18, right = -1e18, bottom = -1e18;
  void add(double x0, double y0, double x1, double y1) {
    left = std::min(left, x0);
    top = std::min(top, y0);
    right = std::max(right, x1);
    bottom = std::max(bottom, y1);
  }
};

// Whole units: the picture needs no finer places, and a page of a thousand
// pictures stays smaller.
std::string number(double value) {
  // What "%.0f" prints, without printf for the usual case: the nearest
  // whole number, ties to even, as printf rounds; "-0" left to printf.
  double whole = std::nearbyint(value);
  if (std::fabs(whole) < 1e15 && !(whole == 0 && std::signbit(whole))) {
    return std::to_string(static_cast<long long>(whole));
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

std::string modeLabel(uint8_t mode) {
  if (mode == kUnknownMode) return "?";
  if (lockModeName(mode) == nullptr) return "#" + std::to_string(mode);
  std::string name = lockModeWord(mode);
  return name.empty() ? "none" : name;
}

// Where each transaction stands, and the centre of the ring it stands on
// (its own place when it stands beside the rings).
struct Layout {
  std::vector<Point> at;
  std::vector<Point> ring;
};

double ringRadius(size_t n) {
  if (n <= 1) return 0;
  if (n == 2) return kPairSpacing / 2;
  return kNodeSpacing / 2 / std::sin(kPi / static_cast<double>(n));
}

// Puts members on a ring whose leftmost box starts at x; returns the x
// where the next group may start.
double placeRing(const std::vector<int>& members, double x, Layout* layout) {
  double r = ringRadius(members.size());
  Point centre{x + r + kNodeWidth / 2, 0};
  // From the top, clockwise; the two of a pair side by side.
  double start = members.size() == 2 ? kPi : -kPi / 2;
  for (size_t i = 0; i < members.size(); ++i) {
    double angle =
        2 * kPi * static_cast<double>(i) / static_cast<double>(members.size()) +
        start;
    layout->at[members[i]] = {centre.x + r * std::cos(angle),
                              centre.y + r * std::sin(angle)};
    layout->ring[members[i]] = centre;
  }
  return x + 2 * r + kNodeWidth + kGroupGap;
}

Layout layOut(const Deadlock& deadlock, const WaitAnalysis& analysis) {
  size_t count = deadlock.transactions.size();
  Layout layout;
  layout.at.resize(count);
  layout.ring.resize(count);
  std::vector<bool> placed(count, false);
  double x = 0;
  for (const WaitCycle& cycle : analysis.cycles) {
    std::vector<int> members;
    for (int t : cycle.transactions) {
      if (t >= 0 && static_cast<size_t>(t) < count && !placed[t]) {
        members.push_back(t);
        placed[t] = true;
      }
    }
    if (!members.empty()) x = placeRing(members, x, &layout);
  }
  std::vector<int> beside;
  for (const Bystander& b : analysis.bystanders) {
    if (b.transaction >= 0 && static_cast<size_t>(b.transaction) < count &&
        !placed[b.transaction]) {
      beside.push_back(b.transaction);
      placed[b.transaction] = true;
    }
  }
  for (size_t t = 0; t < count; ++t) {
    if (!placed[t]) beside.push_back(static_cast<int>(t));
  }
  // Beside the rings the columns start a row below the rings' centres, so
  // that an arrow to the far box of a pair does not run through the near
  // one.
  double step = kNodeHeight + kColumnGap;
  double first = x > 0 ? step : 0;
  for (size_t i = 0; i < beside.size(); ++i) {
    size_t column = i / kColumnLength, place = i % kColumnLength;
    Point p{x + kNodeWidth / 2 +
                static_cast<double>(column) * (kNodeWidth + kGroupGap),
            first + static_cast<double>(place) * step};
    layout.at[beside[i]] = p;
    layout.ring[beside[i]] = p;
  }
  return layout;
}

// Where the line from a box's centre towards target leaves the box.
Point boxExit(Point centre, Point target) {
  double dx = target.x - centre.x, dy = target.y - centre.y;
  if (dx == 0 && dy == 0) return centre;
  double tx = dx == 0 ? 1e9 : (kNodeWidth / 2 + 4) / std::fabs(dx);
  double ty = dy == 0 ? 1e9 : (kNodeHeight / 2 + 4) / std::fabs(dy);
  double t = std::min(tx, ty);
  return {centre.x + dx * t, centre.y + dy * t};
}

// The label's text (escaped) and its length in characters.
std::string edgeLabel(const Deadlock& deadlock, const WaitEdge& e,
                      size_t* characters) {
  std::string object =
      waitedObjectLabel(deadlock, e.fileId, e.page, e.row, e.lockType);
  std::string asked = e.askedMode == kUnknownMode
                          ? std::string()
                          : " in " + modeLabel(e.askedMode);
  std::string held = e.heldMode == kUnknownMode
                         ? std::string()
                         : " held in " + modeLabel(e.heldMode);
  std::string words = "waits for ";
  *characters = words.size() + object.size() + asked.size() + held.size();
  return words + htmlText(object) + asked + held;
}

// A label beside the curve's middle, on the side the curve bends to, so
// that the labels of the two directions between a pair stay apart.
std::string labelText(Point mid, double nx, double ny, const std::string& label,
                      size_t characters, Bounds* bounds) {
  constexpr double kSideways = 0.35;
  double width = static_cast<double>(characters) * kCharWidth;
  double x = mid.x + nx * kLabelGap, y = mid.y + ny * kLabelGap + 4;
  if (ny > kSideways) y += 6;
  const char* anchor = "middle";
  double left = x - width / 2;
  if (nx > kSideways) {
    anchor = "start";
    left = x;
  } else if (nx < -kSideways) {
    anchor = "end";
    left = x - width;
  }
  bounds->add(left, y - kLabelHeight, left + width, y + 3);
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) +
         "\" text-anchor=\"" + anchor + "\">" + label + "</text>";
}

// Edges bend to their left; an edge of a ring without its reverse bends
// away from the ring's centre, so that its label stays outside the ring.
void drawEdge(const Deadlock& deadlock, const WaitEdge& e, const Layout& at,
              int parallel, bool reversed, const std::string& id,
              Bounds* bounds, std::string* svg) {
  Point from = at.at[e.waiter], to = at.at[e.holder];
  size_t characters = 0;
  std::string label = edgeLabel(deadlock, e, &characters);
  std::string path;
  Point mid;
  double nx = 0, ny = -1;      // the side the label goes to
  if (e.waiter == e.holder) {  // waits for itself: a loop above the box
    double top = from.y - kNodeHeight / 2;
    double lift = kLoopLift + kBend * parallel;
    path = "M" + number(from.x - 24) + "," + number(top) + " C" +
           number(from.x - 60) + "," + number(top - lift) + " " +
           number(from.x + 60) + "," + number(top - lift) + " " +
           number(from.x + 24) + "," + number(top - 4);
    mid = {from.x, top - lift * 0.75};
  } else {
    double dx = to.x - from.x, dy = to.y - from.y;
    double length = std::hypot(dx, dy);
    nx = -dy / length;
    ny = dx / length;
    Point ring = at.ring[e.waiter],
          middle{(from.x + to.x) / 2, (from.y + to.y) / 2};
    bool sameRing =
        ring.x == at.ring[e.holder].x && ring.y == at.ring[e.holder].y;
    if (sameRing && !reversed &&
        nx * (middle.x - ring.x) + ny * (middle.y - ring.y) < 0) {
      nx = -nx;
      ny = -ny;
    }
    double bend = kBend * (1 + parallel);
    Point control{middle.x + nx * bend, middle.y + ny * bend};
    Point start = boxExit(from, control), end = boxExit(to, control);
    path = "M" + number(start.x) + "," + number(start.y) + " Q" +
           number(control.x) + "," + number(control.y) + " " + number(end.x) +
           "," + number(end.y);
    mid = {0.25 * start.x + 0.5 * control.x + 0.25 * end.x,
           0.25 * start.y + 0.5 * control.y + 0.25 * end.y};
  }
  *svg += "<g class=\"edge\"><path d=\"" + path +
          "\" marker-end=\"url(#arrow-" + id + ")\"/>" +
          labelText(mid, nx, ny, label, characters, bounds) + "</g>\n";
}

void drawNode(const DeadlockTransaction& t, int index, Point at, Bounds* bounds,
              std::string* svg) {
  double left = at.x - kNodeWidth / 2, top = at.y - kNodeHeight / 2;
  bounds->add(left, top, left + kNodeWidth, top + kNodeHeight);
  *svg += "<g class=\"" + std::string(t.victim ? "node victim" : "node") +
          "\"><rect x=\"" + number(left) + "\" y=\"" + number(top) +
          "\" width=\"" + number(kNodeWidth) + "\" height=\"" +
          number(kNodeHeight) + "\" rx=\"8\"/><text x=\"" + number(at.x) +
          "\" y=\"" + number(at.y - 4) + "\" text-anchor=\"middle\">#" +
          std::to_string(index + 1) + " PID " + std::to_string(t.pid) +
          "</text><text x=\"" + number(at.x) + "\" y=\"" + number(at.y + 13) +
          "\" text-anchor=\"middle\" class=\"sub\">TID " +
          std::to_string(t.tid) + (t.victim ? " \xC2\xB7 victim" : "") +
          "</text></g>\n";
}

}  // namespace

std::string waitedObjectLabel(const Deadlock& deadlock, uint16_t fileId,
                              uint32_t page, uint16_t row, uint8_t lockType) {
  const TableName* table = tableNameOf(deadlock, fileId);
  std::string object = table != nullptr && table->known
                           ? table->creator + "." + table->name
                           : "file " + std::to_string(fileId);
  if (lockType == kRowLock) {
    return object + " row " + std::to_string(page) + ":" + std::to_string(row);
  }
  if (lockType == kTableLock) return object + " table";
  return object + " lock '" + std::string(1, static_cast<char>(lockType)) +
         "' " + std::to_string(page) + ":" + std::to_string(row);
}

std::string waitGraphSvg(const Deadlock& deadlock, const WaitAnalysis& analysis,
                         const std::string& id) {
  if (deadlock.transactions.empty()) {
    return "<svg class=\"graph\" viewBox=\"0 0 320 60\" width=\"320\" "
           "height=\"60\" role=\"img\" aria-label=\"no transactions\"><text "
           "x=\"10\" y=\"35\">No transactions were traced.</text></svg>\n";
  }
  Layout layout = layOut(deadlock, analysis);
  int count = static_cast<int>(deadlock.transactions.size());
  auto valid = [count](const WaitEdge& e) {
    return e.waiter >= 0 && e.waiter < count && e.holder >= 0 &&
           e.holder < count;
  };
  std::map<std::pair<int, int>, int> pairs;
  for (const WaitEdge& e : analysis.edges) {
    if (valid(e)) ++pairs[{e.waiter, e.holder}];
  }
  Bounds bounds;
  std::string body;
  std::map<std::pair<int, int>, int> parallels;
  for (const WaitEdge& e : analysis.edges) {
    if (!valid(e)) continue;
    int parallel = parallels[{e.waiter, e.holder}]++;
    bool reversed = pairs.count({e.holder, e.waiter}) != 0;
    drawEdge(deadlock, e, layout, parallel, reversed, id, &bounds, &body);
  }
  for (int t = 0; t < count; ++t) {
    drawNode(deadlock.transactions[t], t, layout.at[t], &bounds, &body);
  }
  double left = bounds.left - kMargin, top = bounds.top - kMargin;
  double width = bounds.right - bounds.left + 2 * kMargin;
  double height = bounds.bottom - bounds.top + 2 * kMargin;
  return "<svg class=\"graph\" viewBox=\"" + number(left) + " " + number(top) +
         " " + number(width) + " " + number(height) + "\" width=\"" +
         number(width) + "\" height=\"" + number(height) +
         "\" role=\"img\" aria-label=\"wait-for graph\">\n"
         "<defs><marker id=\"arrow-" +
         id +
         "\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"8\" "
         "markerHeight=\"8\" orient=\"auto-start-reverse\"><path d=\"M0,0 "
         "L10,5 L0,10 z\"/></marker></defs>\n" +
         body + "</svg>\n";
}
