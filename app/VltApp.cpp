// The main window and the folder dialog live here.
