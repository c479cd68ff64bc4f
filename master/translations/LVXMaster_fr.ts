<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="fr_FR">
<context>
    <name>Dlg_customMessageBox</name>
    <message>
        <source>Less options</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>More options</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>Dlg_fileCreated</name>
    <message>
        <source>%1 has been successfully created.</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>Dlg_viewLog</name>
    <message>
        <source>View log</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>LVXMaster_mainWindow</name>
    <message>
        <source>HelpFrame</source>
        <translation>HelpFrame</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Edit description</source>
        <translation>Modifier la description</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Général</translation>
    </message>
    <message>
        <source>&lt;a href="CMD_OPEN_PROJECT_DIR"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;Open project directory...&lt;/span&gt;&lt;/a&gt;</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Dashboard</source>
        <translation>Dashboard</translation>
    </message>
    <message>
        <source>Blocks</source>
        <translation>Blocs</translation>
    </message>
    <message>
        <source>SubCategoryHeader</source>
        <translation>SubCategoryHeader</translation>
    </message>
    <message>
        <source>New block</source>
        <translation>Nouveau bloc</translation>
    </message>
    <message>
        <source>Create a new block from photos.</source>
        <translation>Créer un nouveau bloc à partir de photos.</translation>
    </message>
    <message>
        <source>Import blocks...</source>
        <translation>Importer des blocs...</translation>
    </message>
    <message>
        <source>Import blocks from XML/XLS file.</source>
        <translation>Importer des blocs depuis un fichier XML/XLS.</translation>
    </message>
    <message>
        <source>Split block...</source>
        <translation>Diviser le bloc...</translation>
    </message>
    <message>
        <source>Divide block into several parts.</source>
        <translation>Diviser le bloc en plusieurs parties.</translation>
    </message>
    <message>
        <source>Extract block...</source>
        <translation>Extraire un bloc...</translation>
    </message>
    <message>
        <source>Extract region from block.</source>
        <translation>Extraire une région du bloc.</translation>
    </message>
    <message>
        <source>Delete block</source>
        <translation>Supprimer le bloc</translation>
    </message>
    <message>
        <source>Remove block from project.</source>
        <translation>Retirer le bloc du projet.</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>UNC paths</source>
        <translation>Chemins UNC</translation>
    </message>
    <message>
        <source>Warn when a non-UNC path is used (advised when using a computer cluster)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Use proxy UNC path for the project file:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Warning: The specified path is not a UNC path.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Job queue</source>
        <translation>File d'attente des tâches</translation>
    </message>
    <message>
        <source>Job queue directory:</source>
        <translation>Dossier de la file d'attente :</translation>
    </message>
    <message>
        <source>Warning: The specified job queue path is not a UNC path. </source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Job submissions may fail when the project is opened from another computer.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%v%</source>
        <translation>%v%</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Cancel aerotriangulation.</source>
        <translation>Annuler l'aérotriangulation.</translation>
    </message>
    <message>
        <source>Resubmit</source>
        <translation>Soumettre à nouveau</translation>
    </message>
    <message>
        <source>Reset error and restart processing.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Remove block</source>
        <translation>Retirer le bloc</translation>
    </message>
    <message>
        <source>Reset error and remove block.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Submit aerotriangulation...</source>
        <translation>Soumettre l'aérotriangulation...</translation>
    </message>
    <message>
        <source>Process a new block with completed or adjusted parameters.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Reconstructions</source>
        <translation>Reconstructions</translation>
    </message>
    <message>
        <source>New reconstruction</source>
        <translation>Nouvelle reconstruction</translation>
    </message>
    <message>
        <source>Create a new reconstruction framework.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Delete reconstruction</source>
        <translation>Supprimer la reconstruction</translation>
    </message>
    <message>
        <source>Remove reconstruction from block.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Photos</source>
        <translation>Photos</translation>
    </message>
    <message>
        <source>Control points</source>
        <translation>Points de contrôle</translation>
    </message>
    <message>
        <source>Edit control points...</source>
        <translation>Modifier les points de contrôle...</translation>
    </message>
    <message>
        <source>&lt;a href="CMD_EXPORT_CTRL_POINT"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;Export control points to KML...&lt;/span&gt;&lt;/a&gt;</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Contol points must be provided to enable some aerotriangulation positioning modes. </source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Tie points</source>
        <translation>Points de liaison</translation>
    </message>
    <message>
        <source>3D view</source>
        <translation>Vue 3D</translation>
    </message>
    <message>
        <source>Productions</source>
        <translation>Productions</translation>
    </message>
    <message>
        <source>Submit new production...</source>
        <translation>Soumettre une nouvelle production...</translation>
    </message>
    <message>
        <source>Define and submit new production.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Delete production</source>
        <translation>Supprimer la production</translation>
    </message>
    <message>
        <source>Remove production from the list.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Spatial framework</source>
        <translation>Cadre spatial</translation>
    </message>
    <message>
        <source>Spatial Reference System (SRS)</source>
        <translation>Système de référence spatiale (SRS)</translation>
    </message>
    <message>
        <source>Section</source>
        <translation>Section</translation>
    </message>
    <message>
        <source>Spatial reference system:</source>
        <translation>Système de référence spatiale :</translation>
    </message>
    <message>
        <source>Region of interest</source>
        <translation>Région d'intérêt</translation>
    </message>
    <message>
        <source>Bounding box:</source>
        <translation>Boîte englobante :</translation>
    </message>
    <message>
        <source>min</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>max</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Import from KML...</source>
        <translation>Importer depuis KML...</translation>
    </message>
    <message>
        <source>Restore default bounds</source>
        <translation>Rétablir les limites par défaut</translation>
    </message>
    <message>
        <source>Tiling</source>
        <translation>Tuilage</translation>
    </message>
    <message>
        <source>&lt;p&gt;Tiling options are constrained to use &lt;a href="https://learn.microsoft.com/bingmaps/articles/bing-maps-tile-system"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;Bing Maps Tile System&lt;/span&gt;&lt;/a&gt;. &lt;/p&gt;</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Mode</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>No tiling</source>
        <translation>Pas de tuilage</translation>
    </message>
    <message>
        <source>Regular planar grid</source>
        <translation>Grille plane régulière</translation>
    </message>
    <message>
        <source>Regular volumetric grid</source>
        <translation>Grille volumique régulière</translation>
    </message>
    <message>
        <source>Do not subdivide reconstruction. Do not subdivide reconstruction. Do not subdivide reconstruction.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Tile size</source>
        <translation>Taille des tuiles</translation>
    </message>
    <message>
        <source>Discard empty tiles</source>
        <translation>Ignorer les tuiles vides</translation>
    </message>
    <message>
        <source>&lt;a href="CMD_TILING_OPTIONS"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;Advanced options...&lt;/span&gt;&lt;/a&gt;</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Overview</source>
        <translation>Aperçu</translation>
    </message>
    <message>
        <source>Reconstruction constraints</source>
        <translation>Contraintes de reconstruction</translation>
    </message>
    <message>
        <source>Add constraint from 3D polygons...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Add a new surface constraint defined by a KML file.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Add constraint from 3D mesh...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Add a new surface constraint defined by an OBJ file.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Delete constraint...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Remove selected constraint from the list.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Reference 3D model</source>
        <translation>Modèle 3D de référence</translation>
    </message>
    <message>
        <source>Import retouches...</source>
        <translation>Importer des retouches...</translation>
    </message>
    <message>
        <source>Fix the current reference 3D model with retouches.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Reset...</source>
        <translation>Réinitialiser...</translation>
    </message>
    <message>
        <source>Clear a selection of the current reference 3D model, so that it is recomputed by later productions.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Quality control...</source>
        <translation>Contrôle qualité...</translation>
    </message>
    <message>
        <source>Inspect and tag reference 3D model.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Processing settings</source>
        <translation>Paramètres de traitement</translation>
    </message>
    <message>
        <source>Preset type:</source>
        <translation>Type de préréglage :</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Par défaut</translation>
    </message>
    <message>
        <source>Geometric precision</source>
        <translation>Précision géométrique</translation>
    </message>
    <message>
        <source>Highest</source>
        <translation>Maximale</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Haute</translation>
    </message>
    <message>
        <source>Selection of matching pairs</source>
        <translation>Sélection des paires</translation>
    </message>
    <message>
        <source>Generic</source>
        <translation>Générique</translation>
    </message>
    <message>
        <source>For structured aerial dataset</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Hole-filling</source>
        <translation>Remplissage des trous</translation>
    </message>
    <message>
        <source>Low-level settings</source>
        <translation>Paramètres avancés</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Retirer</translation>
    </message>
    <message>
        <source>Load preset...</source>
        <translation>Charger un préréglage...</translation>
    </message>
    <message>
        <source>Save preset...</source>
        <translation>Enregistrer le préréglage...</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;a href="CMD_OPEN_OUTPUT_FOLDER"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;Open output directory&lt;/span&gt;&lt;/a&gt; | &lt;a href="CMD_OPEN_JOBQUEUEMONITOR"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;Monitor job queue&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>FrameProperties</source>
        <translation>FrameProperties</translation>
    </message>
    <message>
        <source>Resubmit production</source>
        <translation>Soumettre à nouveau la production</translation>
    </message>
    <message>
        <source>Restart processing of cancelled or failed jobs.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Submit update</source>
        <translation>Soumettre la mise à jour</translation>
    </message>
    <message>
        <source>Restart processing of jobs requiring update.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Cancel production</source>
        <translation>Annuler la production</translation>
    </message>
    <message>
        <source>Cancel processing of running or pending jobs.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>More details</source>
        <translation>Plus de détails</translation>
    </message>
    <message>
        <source>Properties</source>
        <translation>Propriétés</translation>
    </message>
    <message>
        <source>Project</source>
        <translation>Projet</translation>
    </message>
    <message>
        <source>Open recent</source>
        <translation>Ouvrir un projet récent</translation>
    </message>
    <message>
        <source>Block</source>
        <translation>Bloc</translation>
    </message>
    <message>
        <source>Aerotriangulation</source>
        <translation>Aérotriangulation</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exporter</translation>
    </message>
    <message>
        <source>Reconstruction</source>
        <translation>Reconstruction</translation>
    </message>
    <message>
        <source>Production</source>
        <translation>Production</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>Outils</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>toolBar</source>
        <translation>toolBar</translation>
    </message>
    <message>
        <source>New project...</source>
        <translation>Nouveau projet...</translation>
    </message>
    <message>
        <source>Ctrl+N</source>
        <translation>Ctrl+N</translation>
    </message>
    <message>
        <source>Open...</source>
        <translation>Ouvrir...</translation>
    </message>
    <message>
        <source>Open project</source>
        <translation>Ouvrir un projet</translation>
    </message>
    <message>
        <source>Ctrl+O</source>
        <translation>Ctrl+O</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>Options...</source>
        <translation>Options...</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>À propos...</translation>
    </message>
    <message>
        <source>User manual...</source>
        <translation>Manuel d'utilisation...</translation>
    </message>
    <message>
        <source>F1</source>
        <translation>F1</translation>
    </message>
    <message>
        <source>Job queue monitor...</source>
        <translation>Moniteur de la file d'attente...</translation>
    </message>
    <message>
        <source>Ctrl+M</source>
        <translation>Ctrl+M</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Save project</source>
        <translation>Enregistrer le projet</translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation>Ctrl+S</translation>
    </message>
    <message>
        <source>Test unicode...</source>
        <translation>Test unicode...</translation>
    </message>
    <message>
        <source>Ctrl+T</source>
        <translation>Ctrl+T</translation>
    </message>
    <message>
        <source>Console</source>
        <translation>Console</translation>
    </message>
    <message>
        <source>Clone</source>
        <translation>Dupliquer</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Split...</source>
        <translation>Diviser...</translation>
    </message>
    <message>
        <source>Extract...</source>
        <translation>Extraire...</translation>
    </message>
    <message>
        <source>Unload</source>
        <translation>Décharger</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Réinitialiser</translation>
    </message>
    <message>
        <source>Load</source>
        <translation>Charger</translation>
    </message>
    <message>
        <source>Export to XML...</source>
        <translation>Exporter en XML...</translation>
    </message>
    <message>
        <source>Export to KML...</source>
        <translation>Exporter en KML...</translation>
    </message>
    <message>
        <source>Export tiling to KML...</source>
        <translation>Exporter le tuilage en KML...</translation>
    </message>
    <message>
        <source>Online video tutorials...</source>
        <translation>Tutoriels vidéo en ligne...</translation>
    </message>
    <message>
        <source>Reference manager...</source>
        <translation>Gestionnaire de références...</translation>
    </message>
    <message>
        <source>Inter-tile color equalization...</source>
        <translation>Égalisation des couleurs entre tuiles...</translation>
    </message>
    <message>
        <source>Export log file for technical support...</source>
        <translation>Exporter le journal pour le support technique...</translation>
    </message>
    <message>
        <source>Forum...</source>
        <translation>Forum...</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Erreur</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>meters</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>units</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>degrees</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>radians</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>gradians</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>feet</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>dlg_customMessageBox</name>
    <message>
        <source>Less options</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Yes</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished">Annuler</translation>
    </message>
</context>
<context>
    <name>dlg_editDescription</name>
    <message>
        <source>Edit description</source>
        <translation>Modifier la description</translation>
    </message>
    <message>
        <source>Enter a free text to describe the item.</source>
        <translation>Saisissez un texte libre pour décrire l'élément.</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>dlg_fileCreated</name>
    <message>
        <source>File created</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 has been successfully created.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Open file with the default application</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>&lt;p align="right"&gt;&lt;a href="ss"&gt;Open folder...&lt;/a&gt;&lt;/p&gt;</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>dlg_jobQueueMonitor</name>
    <message>
        <source>Job queue monitor</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Job queue:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>&lt;p align="right"&gt;&lt;a href="CMD_OPEN"&gt;&lt;span style="text-decoration: underline; color:#0000ff;"&gt;Open job queue directory...&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>dlg_newProject</name>
    <message>
        <source>New project</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Choose project name and location.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Project name</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>A new sub-directory will be created.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Project location</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Browse...</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Description</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Create an empty block</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>dlg_options</name>
    <message>
        <source>Options</source>
        <translation type="unfinished">Options</translation>
    </message>
    <message>
        <source>Show workflow assistant</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Enable photo preview</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>dlg_projectBin</name>
    <message>
        <source>Do you want to migrate this project?</source>
        <translation>Voulez-vous migrer ce projet ?</translation>
    </message>
    <message>
        <source>&lt;p&gt;This project is saved in an obsolete format which needs to be updated.&lt;/p&gt;&lt;p&gt;&lt;span style=" font-weight:600;"&gt;Compatibility with versions 1.x will be broken.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;We recommend to create a copy of the project folder before migrating the project.&lt;/p&gt;&lt;p&gt;&lt;span style=" text-decoration: underline;"&gt;Important notice&lt;/span&gt;: please ensure there is no file opened in the project directory before starting migration.&lt;/p&gt;</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Migrate project</source>
        <translation>Migrer le projet</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>dlg_viewLog</name>
    <message>
        <source>View log</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>log file content</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Word wrap</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>lvx::master</name>
    <message>
        <source>Pending</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Running</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Cancelled</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Completed</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Failed</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Not submitted</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Unknown</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The block was unloaded.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 photo(s)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>downsampling %1%</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 control point(s)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>georeferenced</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Regular planar grid (grid size %1)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Regular volumetric grid (grid size %1)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>No tiling</source>
        <translation type="unfinished">Pas de tuilage</translation>
    </message>
    <message>
        <source>Highest precision</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>High precision</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 tile(s)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Reference 3D model</source>
        <translation type="unfinished">Modèle 3D de référence</translation>
    </message>
    <message>
        <source>%1 production, %2 job(s)</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>for retouching</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 gigapixels</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 megapixels</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Geometry</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Texture and geometry</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>inf</source>
        <comment>infinite</comment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Tile selection file</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Load tile selection</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished">Erreur</translation>
    </message>
    <message>
        <source>Could not open file '%1'</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Save tile selection</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Could not write file '%1'</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Open KML file</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>KML file</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>w_workflow</name>
    <message>
        <source>Form</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>You can estimate missing photo information by aerotriangulation.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished">Fermer</translation>
    </message>
</context>
</TS>