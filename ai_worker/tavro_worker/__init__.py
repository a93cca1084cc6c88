"""The AI worker's modules; voice_worker.py is the entry that runs them."""
