// The training tab's decisions, a table each: record values read as absent when of another
// type, the button gates and their reasons, and the texts of every section.
#include "panels/training_rules.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using nlohmann::json;

// Three readers run over each record, so one row shows that a value spoiling one reading leaves
// the other two alone.
TEST(TrainingRules, TheRecordsFactsReadAbsentOrMistypedValuesAsTheirDefaults) {
    struct Case {
        const char* record;
        const char* facts;
        int epochs;
        bool ready;
    };
    // The rate is taken only from text: "48k" is shown, while the number 48000 falls back to 40k.
    // When both consent flags are true, own_voice decides. The epoch comes from the last history
    // entry alone, so {"epoch":20} followed by {"epoch":"21"} gives 0, not 20. Readiness starts at
    // 60 kept seconds (59.9 is refused), and only a boolean true in dataset_stale blocks it; the
    // text "true" does not.
    const Case cases[] = {
        {R"({})", "40k  -  sin declaracion", 0, false},
        {R"([1,2])", "40k  -  sin declaracion", 0, false},
        {R"({"sample_rate":"48k","consent":{"own_voice":true,"authorized":true}})", "48k  -  voz propia", 0, false},
        {R"({"sample_rate":48000,"consent":{"own_voice":false,"authorized":true}})", "40k  -  voz autorizada", 0,
         false},
        {R"({"consent":{"own_voice":"si","authorized":1}})", "40k  -  sin declaracion", 0, false},
        {R"({"consent":"yes","history":[{"epoch":3},{"epoch":20}],"report":{"kept_seconds":60}})",
         "40k  -  sin declaracion", 20, true},
        {R"({"history":[{"epoch":20},{"epoch":"21"}],"report":{"kept_seconds":59.9}})", "40k  -  sin declaracion", 0,
         false},
        {R"({"history":{"epoch":4},"report":{"kept_seconds":300},"dataset_stale":true})", "40k  -  sin declaracion",
         0, false},
        {R"({"history":[5],"report":{"kept_seconds":300},"dataset_stale":"true"})", "40k  -  sin declaracion", 0,
         true},
        {R"({"report":[{"kept_seconds":300}]})", "40k  -  sin declaracion", 0, false},
    };
    // The trace adds the record to a failure message, which would otherwise not tell which row of
    // the table broke.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const json r = json::parse(c.record);
        EXPECT_EQ(trainingFactsLine(r), c.facts);
        EXPECT_EQ(epochsDone(r), c.epochs);
        EXPECT_EQ(datasetReady(r), c.ready);
    }
}

// The three conditions are joined: each disabled row leaves at least one unmet, and both enabled
// rows meet them together.
TEST(TrainingRules, CrearWaitsForTheConsentChoiceItsConfirmationAndAName) {
    struct Case {
        // -1 stands for no choice made yet; 0 and 1 are the two choices that can enable the
        // button.
        int choice;
        bool confirmed;
        const char* name;
        bool enabled;
    };
    const Case cases[] = {
        {-1, false, "Mi voz", false}, {-1, true, "Mi voz", false}, {0, false, "Mi voz", false},
        {0, true, "", false},         {0, true, "Mi voz", true},   {1, true, "Ana", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.choice) + (c.confirmed ? " confirmed " : " unconfirmed ") + c.name);
        EXPECT_EQ(createEnabled(c.choice, c.confirmed, c.name), c.enabled);
    }
}

// In Dear ImGui the text after ### alone makes the item's ID, so the visible part can change to
// "(en curso)" while the tab stays the same one and keeps its selection. Only the "train" task
// changes the label; "dataset" does not.
TEST(TrainingRules, TheTabAndComboTexts) {
    EXPECT_EQ(trainingTabLabel(""), "Entrenar###entrenar");
    EXPECT_EQ(trainingTabLabel("dataset"), "Entrenar###entrenar");
    EXPECT_EQ(trainingTabLabel("train"), "Entrenar (en curso)###entrenar");
    // With the flag false the name passed in is ignored.
    EXPECT_EQ(trainingsComboText(false, "Mi voz"), "Entrenamiento: Ninguno");
    EXPECT_EQ(trainingsComboText(true, "Mi voz"), "Entrenamiento: Mi voz");
    EXPECT_EQ(trainingsComboEntry("Ana", "Dataset listo"), "Ana  -  Dataset listo");
}

TEST(TrainingRules, ASourceRowTakesTheFirstMatchingEntrysLabelAndPositiveSeconds) {
    // 001_a.wav is listed twice to show that the search stops at the first match: 12.5 s, not 99.
    // The bare string and the entry whose file is a number must be passed over without an
    // exception.
    const json r = json::parse(R"({"sources":[
        {"file":"001_a.wav","label":"a.wav","seconds":12.5},
        {"file":"002_b.wav","label":"Toma 2","seconds":0},
        {"file":"003_c.wav","seconds":"4"},
        {"file":"001_a.wav","label":"otra","seconds":99},
        "basura",
        {"file":4,"label":"x"}]})");
    struct Case {
        const char* file;
        const char* label;
        double seconds;
    };
    // -1 marks an unknown duration. It covers a stored 0, the text "4" and a file with no entry. A
    // missing label falls back to the file name, as for 003_c.wav.
    const Case cases[] = {
        {"001_a.wav", "a.wav", 12.5}, {"002_b.wav", "Toma 2", -1.0}, {"003_c.wav", "003_c.wav", -1.0},
        {"004_d.wav", "004_d.wav", -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const SourceRowFacts f = sourceRowFacts(r, c.file);
        EXPECT_EQ(f.label, c.label);
        EXPECT_DOUBLE_EQ(f.seconds, c.seconds);
        // The batch form must agree with the single lookup and keep the order of the names asked
        // for. The unmatched x.wav still takes position 0, so the row under test is at 1; at()
        // throws if the unmatched name was dropped.
        const SourceRowFacts all = sourceRowsFacts(r, {"x.wav", c.file}).at(1);
        EXPECT_EQ(all.label, c.label);
        EXPECT_DOUBLE_EQ(all.seconds, c.seconds);
    }
    // An object in place of the sources array counts as no entries, so the label is the name
    // itself even though that object has a matching file.
    EXPECT_EQ(sourceRowFacts(json::parse(R"({"sources":{"file":"a"}})"), "a").label, "a");
}

// Only a count of 1 takes the singular, so 0 reads "0 audios". The duration arrives already
// formatted and is inserted as it is.
TEST(TrainingRules, TheTotalLineCountsOneAudioAndSeveralAudios) {
    EXPECT_EQ(sourcesTotalLine(1, "12 s"), "1 audio, 12 s en total (con silencios).");
    EXPECT_EQ(sourcesTotalLine(0, "0 s"), "0 audios, 0 s en total (con silencios).");
    EXPECT_EQ(sourcesTotalLine(500, "1 h 02 min"), "500 audios, 1 h 02 min en total (con silencios).");
}

TEST(TrainingRules, TheDurationCacheHoldsADurationOnlyWhileTheFileKeepsItsSize) {
    SourceDurationCache cache;
    double s = 0.0;
    EXPECT_FALSE(cache.find("/a.wav", 100, s));
    cache.store("/a.wav", 100, 2.5);
    ASSERT_TRUE(cache.find("/a.wav", 100, s));
    EXPECT_DOUBLE_EQ(s, 2.5);
    // The path is still stored, but with size 100. A lookup with 101 has to miss so that a changed
    // file gets measured again.
    EXPECT_FALSE(cache.find("/a.wav", 101, s));
    cache.store("/a.wav", 101, 3.0);
    ASSERT_TRUE(cache.find("/a.wav", 101, s));
    EXPECT_DOUBLE_EQ(s, 3.0);
    // Storing the new size replaced the old entry. The cache keeps one entry per path, so a file
    // that keeps changing does not make it grow.
    EXPECT_EQ(cache.size(), 1u);
    // Frames over rate: 88200 / 44100 = 2 s. A rate of 0 gives -1, the same unknown marker the
    // source rows use, instead of a division by zero.
    EXPECT_DOUBLE_EQ(probedSeconds(88200, 44100), 2.0);
    EXPECT_DOUBLE_EQ(probedSeconds(88200, 0), -1.0);
}

TEST(TrainingRules, ThePrepareButtonsLabelAndItsFirstReason) {
    EXPECT_EQ(datasetButtonLabel(json::object()), "Preparar dataset");
    // Any object counts as a report, even an empty one, while text in its place counts as no
    // report and keeps the first-time label.
    EXPECT_EQ(datasetButtonLabel(json::parse(R"({"report":"x"})")), "Preparar dataset");
    EXPECT_EQ(datasetButtonLabel(json::parse(R"({"report":{}})")), "Volver a preparar el dataset");
    struct Case {
        bool engine, sources, task;
        bool enabled;
        const char* reason;
    };
    // The first rows fail several conditions at once to fix the order of the reasons: engine, then
    // audio, then the running task. Here task is true while one is running, so the enabled row
    // needs it false.
    const Case cases[] = {
        {false, false, true, false, "Instala primero el motor de voz (arriba)"},
        {true, false, true, false, "Anade audio primero"},
        {true, true, true, false, "Espera a que termine la tarea en curso"},
        {true, true, false, true, ""},
    };
    for (const Case& c : cases) {
        const ButtonGate g = datasetGate(c.engine, c.sources, c.task);
        EXPECT_EQ(g.enabled, c.enabled) << c.reason;
        EXPECT_EQ(g.reason, c.reason);
    }
}

TEST(TrainingRules, TheReportsSummaryAndItsNotesInOrder) {
    struct Case {
        const char* record;
        const char* summary;
        std::vector<TrainNote> notes;
    };
    const char* tooLittle = "Muy poca voz para entrenar (minimo 1 minuto). Anade mas audio.";
    const char* short10 = "Menos de 10 minutos: el modelo puede sonar inestable. Se recomiendan 10 a 30 minutos.";
    // 45 s gets the red note alone, without the ten-minute advice; 300 s gets the amber one, and
    // 600 s is already enough for none. Durations change format with size: 300 s is "5 min 00 s",
    // 1900 s (31.7 min) is "32 min", and 7300 s (2 h 1.7 min) is "2 h 01 min". Mistyped numbers
    // read as 0, so "clipped_pieces":"3" gives no note, and unreadable files are counted only from
    // an array.
    const Case cases[] = {
        {R"({"report":{"kept_seconds":45,"input_seconds":61,"pieces":5,"train_pieces":4,"val_pieces":1}})",
         "Voz util: 45 s de 1 min 01 s  -  5 trozos (4 para entrenar, 1 para validar)", {{kTrainRed, tooLittle}}},
        {R"({"report":{"kept_seconds":300}})", "Voz util: 5 min 00 s de 0 s  -  0 trozos (0 para entrenar, 0 para validar)",
         {{kTrainAmber, short10}}},
        {R"({"report":{"kept_seconds":600,"input_seconds":"x"}})",
         "Voz util: 10 min de 0 s  -  0 trozos (0 para entrenar, 0 para validar)", {}},
        {R"({"report":{"kept_seconds":1900,"input_seconds":7300,"clipped_pieces":3,"clipped_seconds":12.4,
                       "silent_files":2,"unreadable":["a.wav","b.wav","c.wav"]},"dataset_stale":true})",
         "Voz util: 32 min de 2 h 01 min  -  0 trozos (0 para entrenar, 0 para validar)",
         {{kTrainAmber, "3 trozos descartados por saturacion (12 s)."},
          {kTrainAmber, "2 audios sin voz (solo silencio)."},
          {kTrainAmber, "3 audios no se pudieron leer."},
          {kTrainAmber, "Has cambiado el audio: vuelve a preparar el dataset."}}},
        {R"({"report":{"kept_seconds":900,"clipped_pieces":"3","silent_files":0,"unreadable":{}}})",
         "Voz util: 15 min de 0 s  -  0 trozos (0 para entrenar, 0 para validar)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const json r = json::parse(c.record);
        // r is const, and the const operator[] of nlohmann::json requires the key to exist, so
        // every record added to this table needs a report.
        EXPECT_EQ(datasetSummaryLine(r["report"]), c.summary);
        const std::vector<TrainNote> notes = datasetNotes(r);
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // notes with the size of the actual ones.
        ASSERT_EQ(notes.size(), c.notes.size());
        for (size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(notes[i].colour, c.notes[i].colour) << i;
            EXPECT_EQ(notes[i].text, c.notes[i].text);
        }
    }
    // Without a report object even the stale flag gives no note, since there is no dataset to
    // prepare again.
    EXPECT_TRUE(datasetNotes(json::parse(R"({"report":null,"dataset_stale":true})")).empty());
}

TEST(TrainingRules, TheLiveStepReportsBarTimeLeftAndLosses) {
    TrainStep st;
    // Epochs count from 1, so two are complete: 2 * 100 + 40 = 240 steps of 10 * 100. The 760
    // steps left at 0.5 s each take 380 s, the 6 min 20 s expected below.
    st.epoch = 3, st.epochs = 10, st.step = 40, st.steps = 100, st.secPerStep = 0.5;
    st.lossMel = 21.456, st.lossKl = 1.5, st.lossFm = 2.25, st.lossGen = 3.0, st.lossDisc = 2.754;
    EXPECT_FLOAT_EQ(trainStepFraction(st), 240.0f / 1000.0f);
    EXPECT_EQ(trainEpochTitle(st), "Epoca 3 de 10");
    EXPECT_EQ(trainStepLine(st), "Paso 40 de 100  -  0.50 s por paso  -  quedan unos 6 min 20 s");
    EXPECT_EQ(trainLossesLine(st, "cuda"), "Perdidas: mel 21.46  KL 1.50  rasgos 2.25  gen 3.00  disc 2.75  (GPU)");
    EXPECT_EQ(trainLossesLine(st, ""), "Perdidas: mel 21.46  KL 1.50  rasgos 2.25  gen 3.00  disc 2.75  (-)");
    // With no measured step time there is nothing to multiply, so the time left is a dash rather
    // than zero seconds.
    st.secPerStep = 0.0;
    EXPECT_EQ(trainStepLine(st), "Paso 40 de 100  -  0.00 s por paso  -  quedan unos -");
    // A step with no report yet must not divide by a total of zero steps; the bar stays empty.
    TrainStep none;
    EXPECT_FLOAT_EQ(trainStepFraction(none), 0.0f);
    // (9 - 1) * 3 + 3 = 27 steps out of 2 * 3 = 6, which has to be held at 1.
    none.epochs = 2, none.steps = 3, none.epoch = 9, none.step = 3;
    EXPECT_FLOAT_EQ(trainStepFraction(none), 1.0f) << "a report past its own end stays at a full bar";
}

TEST(TrainingRules, TheStartButtonsFollowTheEngineTheDatasetAndTheTask) {
    struct Case {
        bool engine;
        const char* record;
        bool task;
        bool enabled;
        const char* reason;
    };
    // The reasons are tried in the order engine, missing report, invalid or stale dataset, running
    // task. The last row has both a null report and a running task, and the report wins. 300 s is
    // enough to start, although the dataset notes still warn below ten minutes.
    const Case cases[] = {
        {false, R"({"report":{"kept_seconds":900}})", false, false, "Instala primero el motor de voz"},
        {true, R"({"report":{"kept_seconds":45}})", false, false, "El dataset no es valido o esta desactualizado"},
        {true, R"({"report":{"kept_seconds":300}})", false, true, ""},
        {true, R"({"report":{"kept_seconds":300}})", true, false, "Espera a que termine la tarea en curso"},
        {true, R"({"report":{"kept_seconds":900},"dataset_stale":true})", false, false,
         "El dataset no es valido o esta desactualizado"},
        {true, R"({})", false, false, "Prepara primero el dataset"},
        {true, R"({"report":null})", true, false, "Prepara primero el dataset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const ButtonGate g = trainStartGate(c.engine, json::parse(c.record), c.task);
        EXPECT_EQ(g.enabled, c.enabled);
        EXPECT_EQ(g.reason, c.reason);
    }
}

TEST(TrainingRules, ReanudarStopsOnceTheEpochsAskedForAreDone) {
    // The start button's gate is passed on to these functions: a closed one blocks resuming
    // whatever the epoch count, and its reason replaces the advice to raise the number of epochs.
    const ButtonGate open{true, ""}, busy{false, "Espera a que termine la tarea en curso"};
    EXPECT_TRUE(resumeEnabled(open, 19, 20));
    EXPECT_FALSE(resumeEnabled(open, 20, 20));
    EXPECT_FALSE(resumeEnabled(busy, 3, 20));
    EXPECT_EQ(finishedLine(open), "Terminado. Para seguir entrenando, sube el numero de epocas.");
    EXPECT_EQ(finishedLine(busy), "Espera a que termine la tarea en curso");
    // The slider starts at the epochs already done, so a total below them cannot be picked, but at
    // no less than 1 for a new training.
    EXPECT_EQ(epochsSliderMin(0), 1);
    EXPECT_EQ(epochsSliderMin(20), 20);
}

TEST(TrainingRules, StepsPerEpochCountARemainderAsOneMoreStep) {
    struct Case {
        int pieces, batch, steps;
    };
    // The division rounds up: 10 pieces in batches of 4 make two full steps and one of 2 pieces. A
    // batch larger than the dataset still makes one step, and a batch of 0 gives the same 10 steps
    // as a batch of 1.
    const Case cases[] = {{10, 4, 3}, {10, 1, 10}, {8, 4, 2}, {0, 4, 0}, {3, 16, 1}, {10, 0, 10}};
    for (const Case& c : cases) EXPECT_EQ(stepsPerEpoch(c.pieces, c.batch), c.steps) << c.pieces << "/" << c.batch;
    EXPECT_EQ(stepsPerEpochLine(json::parse(R"({"report":{"train_pieces":10}})"), 4),
              "3 pasos por epoca. La primera vez se descargan los modelos preentrenados (unos 215 MB).");
    // A mistyped piece count reads as 0 but the line is still shown, because a report exists; with
    // no report the line is empty.
    EXPECT_EQ(stepsPerEpochLine(json::parse(R"({"report":{"train_pieces":"10"}})"), 4),
              "0 pasos por epoca. La primera vez se descargan los modelos preentrenados (unos 215 MB).");
    EXPECT_EQ(stepsPerEpochLine(json::parse(R"({})"), 4), "");
}

TEST(TrainingRules, TheSliderDeviceAndPausedTexts) {
    EXPECT_EQ(saveEveryText(1), "cada epoca");
    EXPECT_EQ(saveEveryText(5), "cada 5 epocas");
    // Only "cuda" is renamed. Other names pass through unchanged, and an empty one becomes a dash.
    EXPECT_EQ(trainDeviceText("cuda"), "GPU");
    EXPECT_EQ(trainDeviceText("cpu"), "cpu");
    EXPECT_EQ(trainDeviceText(""), "-");
    struct Case {
        const char* record;
        const char* line;
    };
    // The line needs both the paused status and an object in last_step. An empty object still
    // counts and reads as zeros, while an array holding the same numbers does not.
    const Case cases[] = {
        {R"({"status":"paused","last_step":{"epoch":3,"step":7,"steps":12}})", "En pausa en la epoca 3 (paso 7 de 12)."},
        {R"({"status":"paused","last_step":{}})", "En pausa en la epoca 0 (paso 0 de 0)."},
        {R"({"status":"stopped","last_step":{"epoch":3,"step":7,"steps":12}})", ""},
        {R"({"status":"paused","last_step":[3,7,12]})", ""},
        {R"({"status":"paused"})", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(pausedLine(json::parse(c.record)), c.line) << c.record;
}

TEST(TrainingRules, TheHistoryLineAndPlotsReadEveryEntry) {
    struct Case {
        const char* record;
        const char* line;
        std::vector<float> mel, val;
    };
    // The epoch count is the last entry's epoch, not the number of entries: a single entry with
    // epoch 7 reads 7. A missing loss_mel is plotted as 0, but a mistyped val_mel is left out, so
    // the second plot can be shorter than the first. The validation text is cut to six characters
    // without rounding: 12.345678 becomes 12.345, and 0.5 becomes 0.5000.
    const Case cases[] = {
        {R"({})", "", {}, {}},
        {R"({"history":[]})", "", {}, {}},
        {R"({"history":[{"epoch":1,"loss_mel":2.5,"val_mel":3},{"epoch":2,"loss_mel":1.25,"val_mel":0.5}]})",
         "Epocas hechas: 2  -  ultima: mel 1.25  -  validacion 0.5000", {2.5f, 1.25f}, {3.0f, 0.5f}},
        {R"({"history":[{"epoch":1,"loss_mel":2.5,"val_mel":12.345678},{"epoch":2,"val_mel":"x"}]})",
         "Epocas hechas: 2  -  ultima: mel 0.00", {2.5f, 0.0f}, {12.345678f}},
        {R"({"history":[{"epoch":7,"loss_mel":1,"val_mel":12.345678}]})",
         "Epocas hechas: 7  -  ultima: mel 1.00  -  validacion 12.345", {1.0f}, {12.345678f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const json r = json::parse(c.record);
        EXPECT_EQ(historyLine(r), c.line);
        EXPECT_EQ(historyMelValues(r), c.mel);
        EXPECT_EQ(historyValValues(r), c.val);
    }
}

// Having nothing to export is reported before a running training, so the second call gives the
// advice to train even though "train" is active. An empty hint means the export can go ahead.
TEST(TrainingRules, TheExportHintAndLines) {
    EXPECT_EQ(exportHint(true, "train"), "Pausa el entrenamiento para exportar.");
    EXPECT_EQ(exportHint(false, "train"), "Entrena al menos una epoca (o pausa) para tener algo que exportar.");
    EXPECT_EQ(exportHint(false, ""), "Entrena al menos una epoca (o pausa) para tener algo que exportar.");
    EXPECT_EQ(exportHint(true, ""), "");
    // Only the part after the last slash is shown. The bare 7 is skipped, but an object without a
    // file keeps its line with an empty name, and a missing or mistyped epoch count reads as 0.
    const json r = json::parse(R"({"exports":[
        {"file":"/home/u/Modelos de voz/Mi voz.tavrovoice","epochs":20},
        {"file":"/home/u/Modelos de voz/Mi voz (2).tavrovoice"},
        7,
        {"epochs":"3"}]})");
    const std::vector<std::string> want = {"Mi voz.tavrovoice  (20 epocas)", "Mi voz (2).tavrovoice  (0 epocas)",
                                           "  (0 epocas)"};
    EXPECT_EQ(exportLines(r), want);
    EXPECT_TRUE(exportLines(json::parse(R"({"exports":{}})")).empty());
}

}  // namespace
}  // namespace tavro
