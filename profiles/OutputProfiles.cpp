// Placeholder unit: the output catalogue lands here.
