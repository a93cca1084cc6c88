// The request parser's view of the application: the open project's tracks and the
// selection, taken on the UI thread when a request is submitted.
#include "app/app.h"
#include "producer/producer_plan.h"

namespace tavro {

ProducerContext snapshotProducerContext(const App& app) {
    if (!app.projectOpen) return ProducerContext{};
    return producerContextFromProject(app.project, app.selectedTrackId);
}

}  // namespace tavro
