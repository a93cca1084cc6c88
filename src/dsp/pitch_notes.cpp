// Note segmentation and the correction curve of clip pitch correction (job threads).
#include "dsp/pitch_notes.h"

#include <algorithm>
#include <cmath>

namespace tavro::pitch {

namespace {

// Copies the inclusive range from..to into scratch, so src keeps its order whatever median does to
// its argument. The range must hold at least one hop.
float medianOf(const std::vector<float>& src, int from, int to, std::vector<float>& scratch) {
    scratch.assign(src.begin() + from, src.begin() + to + 1);
    return median(scratch);
}

// Splits the voiced run [s, e) of `m` and appends its notes to `out`.
void segmentRun(const std::vector<float>& m, int s, int e, std::vector<NoteSegment>& out,
                std::vector<float>& scratch) {
    const int len = e - s;
    // Hop t sits at index t - s in both. med, a 5-hop median, drops brief outliers but keeps steps
    // sharp; avg, a mean of up to 31 hops of med, evens out vibrato but smears steps. So changes
    // are detected on avg and then located on med.
    std::vector<float> med(static_cast<size_t>(len)), avg(static_cast<size_t>(len));
    for (int t = s; t < e; ++t) med[t - s] = medianOf(m, std::max(s, t - 2), std::min(e - 1, t + 2), scratch);
    for (int t = s; t < e; ++t) {
        const int a = std::max(s, t - 15), b = std::min(e - 1, t + 15);
        double sum = 0.0;
        for (int k = a; k <= b; ++k) sum += med[k - s];
        avg[t - s] = static_cast<float>(sum / (b - a + 1));
    }
    auto MED = [&](int h) { return med[static_cast<size_t>(h - s)]; };
    auto AVG = [&](int h) { return avg[static_cast<size_t>(h - s)]; };

    std::vector<NoteSegment> notes;
    int c = s;
    for (int i = s + 1; i <= e - 1;) {
        if (i - c >= 2) {
            scratch.clear();
            // The reference covers at most the last 200 hops of the current note, so it follows
            // slow drift in a long note.
            for (int k = std::max(c, i - 200); k <= i - 1; ++k) scratch.push_back(AVG(k));
            const float ref = median(scratch);
            // A change counts only if hop i and the next two (fewer at the end of the run) all lie
            // more than 0.6 semitones from ref on the same side.
            bool above = true, below = true;
            for (int k = i; k <= i + 2 && k < e; ++k) {
                if (!(AVG(k) > ref + 0.6f)) above = false;
                if (!(AVG(k) < ref - 0.6f)) below = false;
            }
            if (above || below) {
                // The smeared mean reacts before the step, so the boundary is the largest jump of
                // med nearby, the first one on a tie. A step from 60 to 62 at hop 100 takes avg to
                // about 60.65 at hop 94; the search over 79..114 then finds the jump at 100.
                // Starting at c + 2 leaves the closed note at least two hops.
                const int lo = std::max(i - 15, c + 2), hi = std::min(i + 20, e - 1);
                int o = i;
                if (lo <= hi) {
                    o = lo;
                    float bestJump = std::fabs(MED(lo) - MED(lo - 1));
                    for (int l = lo + 1; l <= hi; ++l) {
                        const float jump = std::fabs(MED(l) - MED(l - 1));
                        if (jump > bestJump) {
                            bestJump = jump;
                            o = l;
                        }
                    }
                }
                notes.push_back({c, o - 1, 0.0f, 0.0f});
                c = o;
                // i moves past both itself and the new start, so the scan always advances.
                i = std::max(i, o) + 1;
                continue;
            }
        }
        ++i;
    }
    notes.push_back({c, e - 1, 0.0f, 0.0f});
    // Pitches come from the raw track, not from the smoothed copies used to find boundaries.
    for (NoteSegment& n : notes) n.pitch = medianOf(m, n.startHop, n.endHop, scratch);

    // Merge notes of 7 hops or less into a neighbour, restarting from the first note.
    while (notes.size() >= 2) {
        size_t k = 0;
        while (k < notes.size() && notes[k].endHop - notes[k].startHop > 6) ++k;
        if (k == notes.size()) break;
        size_t into;
        if (k == 0)
            into = 1;
        else if (k == notes.size() - 1)
            into = k - 1;
        else {
            // An inner short note joins the neighbour closer in pitch, the previous one on a tie.
            const float dPrev = std::fabs(notes[k - 1].pitch - notes[k].pitch);
            const float dNext = std::fabs(notes[k + 1].pitch - notes[k].pitch);
            into = dNext < dPrev ? k + 1 : k - 1;
        }
        NoteSegment& n = notes[into];
        n.startHop = std::min(n.startHop, notes[k].startHop);
        n.endHop = std::max(n.endHop, notes[k].endHop);
        n.pitch = medianOf(m, n.startHop, n.endHop, scratch);
        // Erasing comes last because it invalidates n and shifts the later indices. Each pass
        // removes one note, so the loop ends; a lone short note is kept.
        notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(k));
    }
    for (NoteSegment& n : notes) {
        n.target = n.pitch;
        out.push_back(n);
    }
}

}  // namespace

std::vector<NoteSegment> segmentNotes(const Track& track) {
    std::vector<NoteSegment> out;
    const std::vector<float>& m = track.midi;
    const int n = static_cast<int>(m.size());
    std::vector<float> scratch;
    for (int h = 0; h < n;) {
        // The negated test also treats NaN as unvoiced. Since each voiced run is segmented alone,
        // no note spans an unvoiced gap.
        if (!(m[h] > 0.0f)) {
            ++h;
            continue;
        }
        int e = h;
        while (e < n && m[e] > 0.0f) ++e;
        segmentRun(m, h, e, out, scratch);
        h = e;
    }
    return out;
}

std::vector<float> correctionCurve(const Track& track, const std::vector<NoteSegment>& notes,
                                   const CorrectionSettings& settings) {
    const std::vector<float>& m = track.midi;
    const int n = static_cast<int>(m.size());
    std::vector<float> result(static_cast<size_t>(n), 0.0f);
    if (n == 0 || notes.empty()) return result;
    const int last = n - 1;

    // std::clamp would let NaN through, so it is turned into 0 here.
    auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    const float a = clamp01(settings.amount);
    const float f = clamp01(settings.flatten);

    std::vector<float> w(static_cast<size_t>(n), 0.0f);
    std::vector<int> owner(static_cast<size_t>(n), -1);
    for (size_t k = 0; k < notes.size(); ++k) {
        const float shift = (notes[k].target - notes[k].pitch) * a;
        // endHop is inclusive. Where notes overlap, the later one in the list takes the hop.
        for (int j = std::max(0, notes[k].startHop); j <= std::min(notes[k].endHop, last); ++j) {
            w[static_cast<size_t>(j)] = shift;
            owner[static_cast<size_t>(j)] = static_cast<int>(k);
        }
    }

    // Fill unowned hops: the first shift before the first note, straight lines between notes,
    // the last shift after the last note. Notes lying before hop 0 must not index below it.
    int d = -1;
    // d is the last hop of the previous note, -1 before the first, and e is that note's shift.
    float e = (notes[0].target - notes[0].pitch) * a;
    for (const NoteSegment& note : notes) {
        const int g = std::max(0, note.startHop);
        const float h = (note.target - note.pitch) * a;
        if (g > d + 1) {
            for (int j = std::max(0, d + 1); j <= std::min(g, n) - 1; ++j) {
                if (owner[static_cast<size_t>(j)] >= 0) continue;
                // With shift 0 ending at hop 10 and shift 2 starting at hop 14, hop 12 gets 0 + 2
                // * 2 / 4 = 1.
                w[static_cast<size_t>(j)] =
                    d == -1 ? h : e + static_cast<float>(j - d) * (h - e) / static_cast<float>(g - d);
            }
        }
        d = std::min(note.endHop, last);
        e = h;
    }
    for (int j = std::max(0, d + 1); j < n; ++j)
        if (owner[static_cast<size_t>(j)] < 0) w[static_cast<size_t>(j)] = e;

    if (settings.transitionMs > 0.0f) {
        // One-pole coefficient per hop: when a hop lasts as long as transitionMs, alpha is about
        // 0.63.
        const float alpha =
            static_cast<float>(1.0 - std::exp(-(static_cast<double>(track.hop) / track.sampleRate) /
                                              (settings.transitionMs * 0.001)));
        // Starting from the first value avoids a ramp up from zero.
        float y = w[0];
        for (int j = 0; j < n; ++j) {
            y = y + (w[static_cast<size_t>(j)] - y) * alpha;
            w[static_cast<size_t>(j)] = y;
        }
        // The second pass runs backwards to cancel the delay of the first, so transitions stay
        // centred on the note boundaries.
        y = w[static_cast<size_t>(last)];
        for (int j = last; j >= 0; --j) {
            y = y + (w[static_cast<size_t>(j)] - y) * alpha;
            w[static_cast<size_t>(j)] = y;
        }
    }

    for (int j = 0; j < n; ++j) {
        if (!(m[static_cast<size_t>(j)] > 0.0f)) continue;
        float v = w[static_cast<size_t>(j)];
        const int o = owner[static_cast<size_t>(j)];
        // Flattening follows the smoothing, so it acts on each hop's own deviation. For a note at
        // 60 with target 61, a hop at 60.3 and both shares at 1, the shift is 1 - 0.3 = 0.7, which
        // lands on 61.
        if (o >= 0) v -= (m[static_cast<size_t>(j)] - notes[static_cast<size_t>(o)].pitch) * f;
        result[static_cast<size_t>(j)] = std::clamp(v, -12.0f, 12.0f);
    }
    return result;
}

}  // namespace tavro::pitch
