// The progress dialog and its bar live here.
