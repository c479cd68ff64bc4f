#pragma once

// The road of a new production: the wizard defines it on the reconstruction, then it goes to the
// project's job queue, and the local engine starts when no engine listens there.

class QWidget;

namespace MasterKernel {
class Production;
class Reconstruction;
}  // namespace MasterKernel

namespace lvx::master {

// Creates a production of the reconstruction, runs the definition wizard on it over `window` and,
// when the user submits, submits it to the project's job queue, then starts the local engine when
// none listens to that queue. Returns the submitted production. When the user cancels, or after
// "Failed to submit production.", the production is removed again (its number is given back) and
// none is returned. The main window's refreshes are held for the whole run.
MasterKernel::Production* defineAndSubmitProduction(QWidget* window,
                                                    MasterKernel::Reconstruction& reconstruction);

}  // namespace lvx::master
